/*
 * Decides on PUT uploads from the request head. refusal() checks the method, the key, the
 * signature and then the size, in that order. beginPut() adds a cap on concurrent uploads, counted
 * in an object it shares with each ObjectUpload, and hands the body to that upload. handlePut()
 * does both for a body already in memory. The constructor makes the folder and clears leftover
 * temporaries.
 */
#include "ObjectStore.h"

#include "platform/foundation/FileUtilities.h"

#include <chrono>
#include <system_error>

namespace qv::objectstore {

namespace {

// The default Clock: whole seconds since the epoch by the system clock.
std::int64_t systemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// '/' is not allowed, so the path of a valid key is always a file directly inside folder_.
bool isKeyCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

}  // namespace

ObjectStore::ObjectStore(std::filesystem::path folder, UploadSigner signer, Clock now,
                         std::size_t maxObjectBytes, int maxRunningUploads)
    : folder_(std::move(folder)), signer_(std::move(signer)), now_(now ? std::move(now) : Clock(systemSeconds)),
      maxObjectBytes_(maxObjectBytes), maxRunningUploads_(maxRunningUploads)
{
    std::filesystem::create_directories(folder_);
    // What uploads cut off by an end of the service left (their writer gone) is no object.
    removeStaleTemporariesIn(folder_);
}

bool ObjectStore::isValidKey(std::string_view key)
{
    // Refusing a leading '.' also rules out "." and "..". The ".tmp" endings and temporary names
    // keep a key from colliding with a file being written.
    if (key.empty() || key.size() > 200 || key.front() == '.' || key.ends_with(".tmp") || isTemporaryName(key))
        return false;
    for (char c : key)
        if (!isKeyCharacter(c))
            return false;
    return true;
}

std::filesystem::path ObjectStore::objectPath(std::string_view key) const
{
    return folder_ / std::string(key);
}

std::optional<HttpResponse> ObjectStore::refusal(const HttpRequest& head, std::uint64_t bodyBytes) const
{
    if (head.method != "PUT")
        return textResponse(405, "Only PUT is accepted at an upload address.");
    // A leading '/' is dropped, so "/a.ogg" names the key "a.ogg"; a path without one is used as
    // it is.
    const std::string_view key = std::string_view(head.path).substr(head.path.starts_with('/') ? 1 : 0);
    if (!isValidKey(key))
        return textResponse(404, "No object can be stored under this address.");
    // The signature is checked over the method, the key and the query at the clock's current time.
    switch (signer_.verify("PUT", key, head.query, now_())) {
    case UploadSigner::Verdict::Forged:
        return textResponse(403, "The upload address is not one this service signed.");
    case UploadSigner::Verdict::Expired:
        return textResponse(403, "The upload address has expired; ask for a new one.");
    case UploadSigner::Verdict::Valid:
        break;
    }
    // The size checks come after the signature, so a forged address gets 403 even when its body is
    // empty.
    if (bodyBytes == 0)
        return textResponse(400, "The upload is empty.");
    // With the default limit of 268435456 bytes, a body of 268435457 bytes gets 413.
    if (bodyBytes > maxObjectBytes_)
        return textResponse(413, "The upload is larger than the " + std::to_string(maxObjectBytes_)
                                     + " bytes an object may hold.");
    return std::nullopt;
}

std::variant<HttpResponse, std::unique_ptr<ObjectUpload>> ObjectStore::beginPut(const HttpRequest& head,
                                                                                  std::uint64_t bodyBytes)
{
    if (auto refused = refusal(head, bodyBytes))
        return *refused;
    const std::string_view key = std::string_view(head.path).substr(head.path.starts_with('/') ? 1 : 0);
    {
        // The check and the increment happen under one lock, so two PUTs at once cannot both take
        // the last free slot.
        std::lock_guard lock(uploads_->mutex);
        if (uploads_->running >= maxRunningUploads_)
            return HttpResponse{503, {{"Retry-After", "5"}}, "Too many uploads are running; try again shortly."};
        ++uploads_->running;
    }
    return std::make_unique<ObjectUpload>(objectPath(key), bodyBytes, uploads_);
}

HttpResponse ObjectStore::handlePut(const HttpRequest& request)
{
    // The body's own size serves as the announced size, so refusal() checks the real body.
    auto begun = beginPut(request, request.body.size());
    if (auto* refusal = std::get_if<HttpResponse>(&begun))
        return *refusal;
    auto& upload = *std::get<std::unique_ptr<ObjectUpload>>(begun);
    upload.append(request.body);
    return upload.finish();
}

}  // namespace qv::objectstore
