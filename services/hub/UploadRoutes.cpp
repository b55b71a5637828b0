#include "services/hub/UploadRoutes.h"

#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Log.h"
#include "services/hub/AccessRules.h"
#include "services/objectstore/UploadRequest.h"
#include "services/objectstore/UploadSigner.h"

#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qv::hub {

namespace {

// The signing key of the store's addresses, kept beside the data; a key file that cannot be read
// is never replaced (addresses already handed out would silently stop working).
std::string signingSecret(const std::filesystem::path& dataFolder)
{
    const auto path = dataFolder / "upload-secret";
    std::error_code missing;
    if (std::filesystem::exists(path, missing)) {
        auto secret = readFile(path);
        if (!secret || secret->empty())
            throw std::runtime_error("cannot read the upload signing key " + path.string());
        return *secret;
    }
    std::string secret = objectstore::UploadSigner::randomSecret();
    if (auto error = replaceFile(path, secret); !error.empty())
        throw std::runtime_error("cannot keep the upload signing key: " + error);
    return secret;
}

objectstore::HttpRequest storeRequest(const HttpRequest& request, const QString& path)
{
    objectstore::HttpRequest converted;
    converted.method = request.method.toStdString();
    converted.path = path.toStdString();
    for (const auto& [name, value] : request.query.queryItems(QUrl::FullyDecoded))
        converted.query[name.toStdString()] = value.toStdString();
    for (const auto& [name, value] : request.headers)
        converted.headers.emplace_back(name.toStdString(), value.toStdString());
    converted.body = request.body.toStdString();
    return converted;
}

HttpResponse hubResponse(const objectstore::HttpResponse& response)
{
    HttpResponse converted;
    converted.status = response.status;
    converted.body = QByteArray::fromStdString(response.body);
    converted.contentType = "text/plain; charset=utf-8";
    for (const auto& [name, value] : response.headers) {
        if (QByteArray::fromStdString(name).toLower() == "content-type")
            converted.contentType = QByteArray::fromStdString(value);
        else
            converted.headers[QByteArray::fromStdString(name)] = QByteArray::fromStdString(value);
    }
    return converted;
}

// The service's upload places, each held by one running upload, with the address and account it
// came from: so that neither one address nor one account can hold every place, and so that a
// running upload can be made to give its place to a newcomer. Places are taken and given up by
// force on the service's thread; a place is freed from any thread (an upload ends on a worker),
// once only.
class UploadPlaces {
public:
    enum class Start { Started, AddressBusy, AccountBusy, Full };

    UploadPlaces(int places, int perPeer, int perAccount, double steadyBytesPerSecond, double nearlyWholeSeconds)
        : places_(places), perPeer_(perPeer), perAccount_(perAccount), steadyBytesPerSecond_(steadyBytesPerSecond),
          nearlyWholeSeconds_(nearlyWholeSeconds)
    {
    }

    // Takes a place for an upload from `peer` of `account` (empty: an address handed out before
    // accounts were signed into addresses, bound by its address alone), its id in `place`. When
    // every place is taken and the upload is a newcomer (its account, or without one its
    // address, holds none), the slowest running upload gives its place up to it, whatever its
    // account holds, unless that one keeps its place (see inTurnToGiveWay): then every upload
    // does and the newcomer waits. No upload thus gives way while a slower one keeps its place.
    Start begin(const QString& peer, const std::string& account, std::uint64_t& place)
    {
        bool newcomer = false;
        {
            std::lock_guard lock(mutex_);
            const int fromPeer = heldBy(peer, {});
            if (fromPeer >= perPeer_)
                return Start::AddressBusy;
            const int ofAccount = account.empty() ? 0 : heldBy({}, account);
            if (ofAccount >= perAccount_)
                return Start::AccountBusy;
            newcomer = account.empty() ? fromPeer == 0 : ofAccount == 0;
        }
        if (newcomer && full())
            firstToGiveUp(inTurnToGiveWay());
        std::lock_guard lock(mutex_);
        if (static_cast<int>(held_.size()) >= places_)
            return Start::Full;
        place = ++lastPlace_;
        held_.push_back({place, peer, account, {}, {}});
        return Start::Started;
    }
    // How the upload of a place tells how it is coming along, and gives its place up by force
    // with an answer (answering whether it did, the place freed within the call when it did).
    void offer(std::uint64_t place, std::function<std::optional<HttpBodySink::Progress>()> progress,
               std::function<bool(const HttpResponse&)> giveUp)
    {
        std::lock_guard lock(mutex_);
        for (Held& held : held_)
            if (held.place == place) {
                held.progress = std::move(progress);
                held.giveUp = std::move(giveUp);
            }
    }
    void end(std::uint64_t place)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(held_, [place](const Held& held) { return held.place == place; });
    }

private:
    struct Held {
        std::uint64_t place;
        QString peer;
        std::string account;
        std::function<std::optional<HttpBodySink::Progress>()> progress;
        std::function<bool(const HttpResponse&)> giveUp;
    };

    bool full()
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(held_.size()) >= places_;
    }
    // Places held from `peer`, or of `account`. Under the lock.
    int heldBy(const QString& peer, const std::string& account) const
    {
        return static_cast<int>(std::count_if(held_.begin(), held_.end(), [&](const Held& held) {
            return peer.isEmpty() ? held.account == account : held.peer == peer;
        }));
    }
    // The running uploads whose rate is known, the slowest first (of two alike, the newer: less is
    // lost), up to the first that keeps its place, each giving its place up by force, answered
    // 503 with why. One bringing the steady rate never gives way, whatever its size; the slowest
    // whole within the nearly-whole seconds at its rate keeps its place too, and then so does
    // every faster one. An upload whose rate is not known yet (it has not run the span its rate
    // is measured over) keeps its place and is compared with none; the answer says so.
    std::vector<std::function<bool()>> inTurnToGiveWay()
    {
        std::vector<std::pair<std::function<std::optional<HttpBodySink::Progress>()>, std::function<bool(const HttpResponse&)>>> running;
        {
            std::lock_guard lock(mutex_);
            for (auto held = held_.rbegin(); held != held_.rend(); ++held)
                if (held->progress && held->giveUp)
                    running.emplace_back(held->progress, held->giveUp);
        }
        // Asked outside the lock: an upload that ends meanwhile frees its place under it.
        struct Measured {
            HttpBodySink::Progress progress;
            std::function<bool(const HttpResponse&)> giveUp;
        };
        std::vector<Measured> measured;
        for (const auto& [progress, giveUp] : running)
            if (const std::optional<HttpBodySink::Progress> known = progress())
                measured.push_back({*known, giveUp});
        std::stable_sort(measured.begin(), measured.end(), [](const Measured& a, const Measured& b) {
            return a.progress.bytesPerSecond < b.progress.bytesPerSecond;
        });
        std::vector<std::function<bool()>> asks;
        for (const Measured& upload : measured) {
            if (keepsItsPlace(upload.progress))
                break;
            const HttpResponse displaced{
                503, "text/plain; charset=utf-8",
                QStringLiteral("The service is full, and of the uploads running for 10 s or more this one came slowest, at "
                               "%1 bytes a second: it gave its place to another account's upload. Try again shortly.")
                    .arg(static_cast<qint64>(upload.progress.bytesPerSecond))
                    .toUtf8(),
                {{"Retry-After", "5"}}};
            asks.push_back([giveUp = upload.giveUp, displaced] { return giveUp(displaced); });
        }
        return asks;
    }
    bool keepsItsPlace(const HttpBodySink::Progress& progress) const
    {
        return progress.bytesPerSecond >= steadyBytesPerSecond_
            || static_cast<double>(progress.left) <= nearlyWholeSeconds_ * progress.bytesPerSecond;
    }
    // Asks in turn until one gives its place up; answers whether one did. The asks end uploads,
    // which free their places, so the lock is not held meanwhile.
    static bool firstToGiveUp(const std::vector<std::function<bool()>>& asks)
    {
        return std::any_of(asks.begin(), asks.end(), [](const auto& ask) { return ask(); });
    }

    const int places_;
    const int perPeer_;
    const int perAccount_;
    const double steadyBytesPerSecond_;
    const double nearlyWholeSeconds_;
    std::mutex mutex_;
    std::vector<Held> held_;  // in the order they began
    std::uint64_t lastPlace_ = 0;
};

// An accepted upload's body, passed on to the store as it arrives; its place is freed once it is
// answered or ends, however it ends. Once whole it is put in place unless `refusal` (asked from
// the worker) answers why not, then nothing of it is kept; once stored, `stored` is told on the
// service's thread, before the answer goes.
class UploadSink final : public HttpBodySink {
public:
    UploadSink(std::unique_ptr<objectstore::ObjectUpload> upload, std::shared_ptr<UploadPlaces> places, std::uint64_t place,
               QObject* service, std::function<std::optional<HttpResponse>()> refusal, std::function<void()> stored)
        : upload_(std::move(upload)), places_(std::move(places)), place_(place), service_(service),
          refusal_(std::move(refusal)), stored_(std::move(stored))
    {
    }
    ~UploadSink() override { places_->end(place_); }
    void attach(std::function<std::optional<Progress>()> progress, std::function<bool(const HttpResponse&)> giveUp) override
    {
        places_->offer(place_, std::move(progress), std::move(giveUp));
    }
    void answered() override { places_->end(place_); }
    void append(QByteArrayView bytes) override
    {
        upload_->append(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
    }
    HttpResponse finish() override
    {
        if (std::optional<HttpResponse> refused = refusal_())
            return *refused;
        HttpResponse response = hubResponse(upload_->finish());
        // Queued ahead of the answer, which goes to the same thread after this returns.
        if (response.status == 200 && service_)
            QMetaObject::invokeMethod(service_, stored_, Qt::QueuedConnection);
        return response;
    }

private:
    std::unique_ptr<objectstore::ObjectUpload> upload_;
    std::shared_ptr<UploadPlaces> places_;
    const std::uint64_t place_;
    QPointer<QObject> service_;
    std::function<std::optional<HttpResponse>()> refusal_;
    std::function<void()> stored_;
};

// The token of an "Authorization: Bearer <token>" header, or nothing.
std::string bearerToken(const HttpRequest& request)
{
    auto header = request.headers.find("authorization");
    if (header == request.headers.end() || !header->second.startsWith("Bearer "))
        return {};
    return header->second.mid(7).trimmed().toStdString();
}

// The file id of an object key that names an upload ("<id>.m4a"), or nothing.
std::string uploadFileOf(const std::string& key)
{
    return objectstore::isUploadFileName(key) ? key.substr(0, key.size() - 4) : std::string();
}

// Why `uid` may not be handed the upload address of `file`, or nothing: the file's upload or its
// record belongs to another account, or its record was deleted.
std::optional<HttpResponse> uploadRefusal(const DatabaseBackend& database, const std::string& uid, const std::string& file)
{
    const DatabaseValue tree = database.root();
    const std::string holder = uploadHolder(tree, file);
    const std::string storer = uploadStorer(tree, file);
    const DatabaseValue record = tree.child("files").child(file);
    if ((!holder.empty() && holder != uid) || (!storer.empty() && storer != uid)
        || (!record.isNull() && record.child("owner").toString() != uid))
        return HttpResponse::error(403, "not_owner", "This file belongs to another account.");
    if (record.child("deleted").toBool())
        return HttpResponse::error(410, "deleted", "This file was deleted: it takes no upload.");
    return std::nullopt;
}

// A waiting upload holds two descriptors (its connection and its file) and a small buffer, no
// worker: the places follow the descriptors connections may hold, a quarter of them, at most
// 2,048 (each also holds up to 1 MiB of its body in its connection while the disk is behind, and
// all of them together up to 256 MiB more waiting for the disk).
std::string storerPath(const std::string& file)
{
    return "object_accounts/" + file;
}

int uploadPlaces(int configured, const HubServer& server)
{
    return configured > 0 ? configured : std::clamp(server.maxConnections() / 4, 4, kMostUploadPlaces);
}

HttpResponse busy(const char* message)
{
    HttpResponse answer{503, "text/plain; charset=utf-8", message, {}};
    answer.headers["Retry-After"] = "5";
    return answer;
}

}  // namespace

std::shared_ptr<objectstore::ObjectStore> mountUploadRoutes(HubServer& server, const UploadRouteOptions& options)
{
    objectstore::UploadSigner signer(signingSecret(options.dataFolder));
    DatabaseBackend* database = &server.database();
    auto nowSeconds = [database] { return database->now() / 1000; };
    // The places are counted here; the store's own count only backs them (an upload given up
    // lets go of its file once its worker is done with the bytes in hand).
    const int places = uploadPlaces(options.maxRunningUploads, server);
    server.setAsideDescriptors(places);
    logInfo("service: " + std::to_string(places) + " upload places and " + std::to_string(server.maxConnections())
            + " connections");
    auto store = std::make_shared<objectstore::ObjectStore>(options.dataFolder / "objects", signer, nowSeconds,
                                                            options.maxObjectBytes, 2 * places);
    const QString prefix = kObjectsPrefix;
    const quint16 port = server.port();
    AuthBackend* accounts = &server.accounts();
    auto holders = std::make_shared<UploadHolders>(server, options.maxHeldUploadsPerAccount);
    auto* sweep = new QTimer(&server);
    QObject::connect(sweep, &QTimer::timeout, sweep, [holders] { holders->forgetSettled(); });
    sweep->start(static_cast<int>(options.holderSweepSeconds * 1000));
    server.router().add("GET", "/make-upload-request", [=](const HttpRequest& request) {
        // Upload addresses are handed to signed-in accounts only, each for its own files.
        const std::optional<User> user = accounts->resumeSession(bearerToken(request));
        if (!user)
            return HttpResponse::error(401, "unauthenticated", "Sign in to upload.");
        // The name checked is the name signed: a second `file_name` could otherwise pass the
        // check with one name and be signed for another.
        std::vector<std::string> names;
        for (const auto& [name, value] : request.query.queryItems(QUrl::FullyDecoded))
            if (name == "file_name")
                names.push_back(value.toStdString());
        if (names.size() > 1)
            return HttpResponse::error(400, "bad_request", "Name one file to upload.");
        const std::string file = names.empty() ? std::string() : uploadFileOf(names.front());
        if (!file.empty()) {
            if (auto refusal = uploadRefusal(*database, user->uid, file))
                return *refusal;
            if (auto refusal = holders->hold(file, user->uid))
                return *refusal;
        }
        // The address the client reached this service by is the one it can reach the store by.
        auto host = request.headers.find("host");
        QString authority = host != request.headers.end() && !host->second.isEmpty()
            ? QString::fromUtf8(host->second)
            : "127.0.0.1:" + QString::number(port);
        objectstore::UploadRequestSettings settings;
        settings.storeBaseUrl = (options.scheme + "://" + authority + prefix.chopped(1)).toStdString();
        settings.account = user->uid;
        return hubResponse(objectstore::makeUploadRequest(storeRequest(request, request.path), signer, settings,
                                                          nowSeconds()));
    });
    auto running = std::make_shared<UploadPlaces>(places, options.maxUploadsPerPeer, options.maxUploadsPerAccount,
                                                  options.steadyBytesPerSecond, options.nearlyWholeSeconds);
    HubServer* service = &server;
    server.router().addStreamingPrefix(
        "PUT", prefix,
        [store, prefix, running, service](const HttpRequest& head,
                                          qint64 bodyBytes) -> std::variant<HttpResponse, std::unique_ptr<HttpBodySink>> {
            const objectstore::HttpRequest request = storeRequest(head, head.path.mid(prefix.size() - 1));
            if (auto refusal = store->refusal(request, static_cast<std::uint64_t>(bodyBytes)))
                return hubResponse(*refusal);
            // The PUT carries only its address, genuine by now, which names the account it was
            // handed to, whatever has become of the file's holder since. An address of an older
            // version names none: its account is the file's holder while there is one.
            const std::string file = uploadFileOf(head.path.mid(prefix.size()).toStdString());
            std::string account = objectstore::UploadSigner::account(request.query);
            if (account.empty() && !file.empty())
                account = uploadHolder(service->database().root(), file);
            std::uint64_t place = 0;
            switch (running->begin(head.peer, account, place)) {
            case UploadPlaces::Start::AddressBusy:
                return busy("Too many uploads from this address are running; try again shortly.");
            case UploadPlaces::Start::AccountBusy:
                return busy("Too many uploads of this account are running; try again shortly.");
            case UploadPlaces::Start::Full:
                return busy("Too many uploads are running; try again shortly.");
            case UploadPlaces::Start::Started:
                break;
            }
            auto begun = store->beginPut(request, static_cast<std::uint64_t>(bodyBytes));
            if (auto* refusal = std::get_if<objectstore::HttpResponse>(&begun)) {
                running->end(place);
                return hubResponse(*refusal);
            }
            // An account closed while its upload ran keeps nothing, and nothing names it after.
            auto accountClosed = [service, account]() -> std::optional<HttpResponse> {
                if (account.empty() || service->accounts().accountOf(account))
                    return std::nullopt;
                return HttpResponse{410, "text/plain; charset=utf-8",
                                    "The account this upload was for was closed while it ran: nothing of it was kept.", {}};
            };
            // The object keeps the account that stored it first: only that account makes its record.
            auto stored = [service, file, account, accountClosed] {
                if (!file.empty() && !account.empty() && !accountClosed() && uploadStorer(service->database().root(), file).empty())
                    if (service->serviceWrite(storerPath(file), account))
                        logWarning("service: the account that stored the upload of " + file + " could not be kept");
            };
            return std::make_unique<UploadSink>(std::move(std::get<std::unique_ptr<objectstore::ObjectUpload>>(begun)),
                                                running, place, service, accountClosed, std::move(stored));
        },
        static_cast<qint64>(options.maxObjectBytes));
    return store;
}

}  // namespace qv::hub
