// The upload side of the service's HTTP port. `GET /make-upload-request?file_name=<UUID>.m4a`
// answers a signed-in account (its token in "Authorization: Bearer <token>") a signed, expiring
// PUT address below /objects/, the address itself being the authority for the one PUT it names.
// A file's address goes only to the account that first asked for it and owns its record, if any
// (403 for another account, 410 for a deleted record), the account signed into it.
// `PUT /objects/<key>` stores the upload when its address is genuine and unexpired, answering the
// body's MD5 as "Etag"; the object keeps the account of its address, the only one that may then
// make the file's record. One address, and one account, runs at most a few uploads at once; when
// every place is taken, an upload of an account (or address) that holds none takes the place of
// the slowest running upload, unless that one is steady or nearly whole: then the newcomer waits,
// and no upload gives way while a slower one keeps its place. The address and size are
// checked from the head, so a refused PUT is answered before its body is read; an accepted body
// streams to disk.
#pragma once

#include "services/hub/HubServer.h"
#include "services/hub/UploadHolders.h"
#include "services/objectstore/ObjectStore.h"

#include <filesystem>
#include <memory>

namespace qv::hub {

inline constexpr const char* kObjectsPrefix = "/objects/";
// The most upload places the service takes from its descriptors by itself.
inline constexpr int kMostUploadPlaces = 2048;

struct UploadRouteOptions {
    // Objects in <dataFolder>/objects; the signing key in <dataFolder>/upload-secret, made on first
    // use, so that addresses handed out before a restart stay good after it.
    std::filesystem::path dataFolder;
    // "https" when the service speaks TLS: the scheme of the addresses handed out.
    QString scheme = "http";
    std::size_t maxObjectBytes = objectstore::ObjectStore::kDefaultMaxObjectBytes;
    // Uploads that may run at once. 0, the default, takes a quarter of the connections the
    // service may hold, at least 4 and at most kMostUploadPlaces, and keeps their files'
    // descriptors apart from the connections' (HubServer::setAsideDescriptors).
    int maxRunningUploads = 0;
    // Uploads one address, and one account, may run at once, of those places.
    int maxUploadsPerPeer = 2;
    int maxUploadsPerAccount = 2;
    // A running upload that brings at least this rate (bytes a second, the better of its rate of
    // late and its average) never gives its place to a newcomer, whatever its size: 16 KiB/s
    // (128 kbit/s) is the rate a large body is given time at, so an upload that fast is on
    // course, and every place held that fast costs its holder real bandwidth. Of the slower ones
    // the slowest gives way, unless it is whole within `nearlyWholeSeconds` at its rate: then
    // none does.
    double steadyBytesPerSecond = 16 * 1024;
    double nearlyWholeSeconds = 10;
    // Files one account may hold the upload of while their records are not written (see
    // UploadHolders), and how often, in seconds, the holders no longer needed are let go of.
    int maxHeldUploadsPerAccount = UploadHolders::kDefaultMaxPerAccount;
    double holderSweepSeconds = 60;
};

// Mounts both routes on `server` and answers the store they write to. Throws std::runtime_error
// when the signing key can be neither read nor made. Service thread only.
std::shared_ptr<objectstore::ObjectStore> mountUploadRoutes(HubServer& server, const UploadRouteOptions& options);

}  // namespace qv::hub
