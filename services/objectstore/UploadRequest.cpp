/*
 * Answers the upload-address request. It checks the method and the file name, then returns a JSON
 * body holding two things: a signed PUT address for that name, built by the given signer from the
 * settings, and the object's plain address.
 */
#include "UploadRequest.h"

#include <nlohmann/json.hpp>

namespace qv::objectstore {

bool isUploadFileName(std::string_view name)
{
    constexpr std::string_view kExtension = ".m4a";
    // The name must be exactly 36 characters long, which is the 32 digits plus the 4 of the
    // extension.
    if (name.size() != 32 + kExtension.size() || !name.ends_with(kExtension))
        return false;
    for (char c : name.substr(0, 32))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

HttpResponse makeUploadRequest(const HttpRequest& request, const UploadSigner& signer,
                               const UploadRequestSettings& settings, std::int64_t nowSeconds)
{
    if (request.method != "GET")
        return textResponse(405, "Ask for an upload address with GET.");
    auto fileName = request.query.find("file_name");
    if (fileName == request.query.end() || !isUploadFileName(fileName->second))
        return textResponse(400, "file_name must be the upload's identifier (32 upper-case hexadecimal digits) "
                                 "followed by \".m4a\".");
    const std::string& key = fileName->second;
    // Ordered JSON keeps signed_request before url in the body. The expiry is now plus the
    // validity, for example 1,800,000,000 + 900 = 1,800,000,900.
    const nlohmann::ordered_json answer = {
        {"signed_request", signer.signedPutUrl(settings.storeBaseUrl, key, nowSeconds + settings.validitySeconds, settings.account)},
        {"url", settings.storeBaseUrl + "/" + key},
    };
    return {200, {{"Content-Type", "application/json"}}, answer.dump()};
}

}  // namespace qv::objectstore
