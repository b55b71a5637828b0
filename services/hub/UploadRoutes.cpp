#include "services/hub/UploadRoutes.h"

#include "platform/foundation/FileUtilities.h"
#include "services/objectstore/UploadRequest.h"
#include "services/objectstore/UploadSigner.h"

#include <QThread>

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

    UploadPlaces(int places, int perPeer, int perAccount) : places_(places), perPeer_(perPeer), perAccount_(perAccount) {}

    // Takes a place for an upload from `peer` of `account` (empty: an address handed out before
    // accounts were recorded, bound by its address alone), its id in `place`. When every place
    // is taken, an upload whose sender has been slow of late gives its place up; failing that,
    // when `account` holds no place, one of the account holding the most, two or more, gives one
    // up: the newcomer's upload takes the place freed.
    Start begin(const QString& peer, const std::string& account, std::uint64_t& place)
    {
        {
            std::lock_guard lock(mutex_);
            if (heldBy(peer, {}) >= perPeer_)
                return Start::AddressBusy;
            if (!account.empty() && heldBy({}, account) >= perAccount_)
                return Start::AccountBusy;
        }
        if (full() && !firstToGiveUp(slowOfLate()) && full() && !account.empty() && held({}, account) == 0)
            firstToGiveUp(ofTheLargestHolder());
        std::lock_guard lock(mutex_);
        if (static_cast<int>(held_.size()) >= places_)
            return Start::Full;
        place = ++lastPlace_;
        held_.push_back({place, peer, account, {}, {}});
        return Start::Started;
    }
    // How the upload of a place gives it up: if slow of late, or by force with an answer. Both
    // answer whether it did, the place freed within the call when it did.
    void offer(std::uint64_t place, std::function<bool()> yieldIfSlow, std::function<bool(const HttpResponse&)> giveUp)
    {
        std::lock_guard lock(mutex_);
        for (Held& held : held_)
            if (held.place == place) {
                held.yieldIfSlow = std::move(yieldIfSlow);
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
        std::function<bool()> yieldIfSlow;
        std::function<bool(const HttpResponse&)> giveUp;
    };

    bool full()
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(held_.size()) >= places_;
    }
    int held(const QString& peer, const std::string& account)
    {
        std::lock_guard lock(mutex_);
        return heldBy(peer, account);
    }
    // Places held from `peer`, or of `account`. Under the lock.
    int heldBy(const QString& peer, const std::string& account) const
    {
        return static_cast<int>(std::count_if(held_.begin(), held_.end(), [&](const Held& held) {
            return peer.isEmpty() ? held.account == account : held.peer == peer;
        }));
    }
    // Each running upload, longest running first, giving its place up if it has been slow of late.
    std::vector<std::function<bool()>> slowOfLate()
    {
        std::lock_guard lock(mutex_);
        std::vector<std::function<bool()>> asks;
        for (const Held& held : held_)
            if (held.yieldIfSlow)
                asks.push_back(held.yieldIfSlow);
        return asks;
    }
    // Each upload of the accounts holding the most places, if two or more, newest first (the
    // least sent is lost), giving its place up by force, answered 503 with why.
    std::vector<std::function<bool()>> ofTheLargestHolder()
    {
        std::lock_guard lock(mutex_);
        std::map<std::string, int> byAccount;
        for (const Held& held : held_)
            if (!held.account.empty())
                ++byAccount[held.account];
        int most = 0;
        for (const auto& [account, count] : byAccount)
            most = std::max(most, count);
        std::vector<std::function<bool()>> asks;
        if (most < 2)
            return asks;
        HttpResponse displaced{503, "text/plain; charset=utf-8",
                               "The service is full and this account held the most uploads: this one gave its place to "
                               "another account's. Try again shortly.", {{"Retry-After", "5"}}};
        for (auto held = held_.rbegin(); held != held_.rend(); ++held)
            if (held->giveUp && !held->account.empty() && byAccount[held->account] == most)
                asks.push_back([giveUp = held->giveUp, displaced] { return giveUp(displaced); });
        return asks;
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
    std::mutex mutex_;
    std::vector<Held> held_;  // in the order they began
    std::uint64_t lastPlace_ = 0;
};

// An accepted upload's body, passed on to the store as it arrives; its place is freed once it is
// answered or ends, however it ends.
class UploadSink final : public HttpBodySink {
public:
    UploadSink(std::unique_ptr<objectstore::ObjectUpload> upload, std::shared_ptr<UploadPlaces> places, std::uint64_t place)
        : upload_(std::move(upload)), places_(std::move(places)), place_(place)
    {
    }
    ~UploadSink() override { places_->end(place_); }
    void attach(std::function<bool()> yieldIfSlow, std::function<bool(const HttpResponse&)> giveUp) override
    {
        places_->offer(place_, std::move(yieldIfSlow), std::move(giveUp));
    }
    void answered() override { places_->end(place_); }
    void append(QByteArrayView bytes) override
    {
        upload_->append(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
    }
    HttpResponse finish() override { return hubResponse(upload_->finish()); }

private:
    std::unique_ptr<objectstore::ObjectUpload> upload_;
    std::shared_ptr<UploadPlaces> places_;
    const std::uint64_t place_;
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
    const std::string holder = database.value(UploadHolders::path(file)).toString();
    const DatabaseValue record = database.value("files/" + file);
    if ((!holder.empty() && holder != uid) || (!record.isNull() && record.child("owner").toString() != uid))
        return HttpResponse::error(403, "not_owner", "This file belongs to another account.");
    if (record.child("deleted").toBool())
        return HttpResponse::error(410, "deleted", "This file was deleted: it takes no upload.");
    return std::nullopt;
}

int uploadPlaces(int configured)
{
    return configured > 0 ? configured : std::clamp(2 * QThread::idealThreadCount(), 4, 32);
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
    auto store = std::make_shared<objectstore::ObjectStore>(options.dataFolder / "objects", signer, nowSeconds,
                                                            options.maxObjectBytes, 2 * uploadPlaces(options.maxRunningUploads));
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
        return hubResponse(objectstore::makeUploadRequest(storeRequest(request, request.path), signer, settings,
                                                          nowSeconds()));
    });
    const int places = uploadPlaces(options.maxRunningUploads);
    auto running = std::make_shared<UploadPlaces>(places, options.maxUploadsPerPeer, options.maxUploadsPerAccount);
    server.router().addStreamingPrefix(
        "PUT", prefix,
        [store, prefix, running, database](const HttpRequest& head,
                                           qint64 bodyBytes) -> std::variant<HttpResponse, std::unique_ptr<HttpBodySink>> {
            // The PUT carries only its address's signature: its account is the one the address
            // was handed to.
            const std::string key = head.path.mid(prefix.size()).toStdString();
            const std::string file = uploadFileOf(key);
            const std::string account = file.empty() ? std::string() : database->value(UploadHolders::path(file)).toString();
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
            const objectstore::HttpRequest request = storeRequest(head, head.path.mid(prefix.size() - 1));
            auto begun = store->beginPut(request, static_cast<std::uint64_t>(bodyBytes));
            if (auto* refusal = std::get_if<objectstore::HttpResponse>(&begun)) {
                running->end(place);
                return hubResponse(*refusal);
            }
            return std::make_unique<UploadSink>(std::move(std::get<std::unique_ptr<objectstore::ObjectUpload>>(begun)),
                                                running, place);
        },
        static_cast<qint64>(options.maxObjectBytes));
    return store;
}

}  // namespace qv::hub
