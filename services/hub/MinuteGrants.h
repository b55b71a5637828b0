// How the operator grants minutes of transcription on a running service:
// `POST /operator/grant-minutes` with {"email": ..., "minutes": N} adds N minutes to the balance of
// that account (`users/<uid>/mins_bal`), and answers the new balance. Only the operator may ask:
// the request carries "Authorization: Operator <code>", a code made from the key in the service's
// data folder, which `qv-hub --grant-minutes` reads. Lives on the service's thread.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <filesystem>

namespace qv::hub {

class HubServer;

class MinuteGrants {
public:
    // The most minutes one grant may add: a hundred years of media.
    static constexpr std::int64_t kMaxGrant = 100LL * 365 * 24 * 60;

    // Mounts the route on the server's router. Without a data folder there is no operator key,
    // and every grant is refused.
    MinuteGrants(HubServer& server, const std::filesystem::path& dataFolder);

    // The operator's code from the key kept in `dataFolder`; empty when there is none.
    static QByteArray operatorCode(const std::filesystem::path& dataFolder);

private:
    HubServer& server_;
    QByteArray code_;
};

}  // namespace qv::hub
