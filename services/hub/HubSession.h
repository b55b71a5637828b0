// One WebSocket client of the service: the account it signed in as, the locations it listens to,
// and the frames waiting for the next commit. The database core tells it every change; it keeps
// only what lies at or below its listened locations, and the answers to its own writes. What
// waits for the commit says what it depends on, so that a commit that fails refuses the writes it
// held, drops their changes and answers listens from the tree as stored, the connection kept.
#pragma once

#include "platform/rtdb/DatabaseBackend.h"
#include "services/hub/WebSocketConnection.h"

#include <QPointer>

#include <optional>

#include <set>
#include <string>
#include <vector>

namespace qv::hub {

class HubSession final : public BackendLink {
public:
    explicit HubSession(WebSocketConnection* socket) : socket(socket) {}

    // A frame waiting for the commit.
    struct Outgoing {
        enum class Kind {
            Plain,     // stands whatever the commit does
            Answer,    // answers the write or compare-and-set `id`
            Change,    // tells a change the commit makes durable
            Listened,  // the value at `path` answering the listen `id`
        };
        Outgoing(std::string text, Kind kind = Kind::Plain) : text(std::move(text)), kind(kind) {}
        std::string text;
        Kind kind;
        DatabaseValue id;
        DatabasePath path;
    };

    // Runs on the service's thread, inside the database core's calls.
    void receive(ServerMessage message) override;
    // Listens at `path` and answers the listen `id` with its value in `tree`, or refuses it.
    void listen(const DatabaseValue& id, const DatabasePath& path, const DatabaseValue& tree);
    // Sends what waited for the commit.
    void flush();

    QPointer<WebSocketConnection> socket;
    QString peer;        // the client's address
    std::string uid;     // empty until the client authenticates
    std::string origin;  // the client session that tags its writes
    std::string token;   // the token it signed in with
    std::int64_t replacedAt = 0;  // steady milliseconds at which that token was replaced
    std::int64_t tokenExpiresAt = 0;  // service time (ms since 1970) at which that token stops signing in
    DatabaseBackend::ConnectionId connection = 0;
    std::set<DatabasePath> listens;
    std::vector<Outgoing> outbox;
    std::int64_t lastHeard = 0;  // steady milliseconds
    std::int64_t lastFrame = 0;  // steady milliseconds of the client's last frame of its own (not a pong)
    std::int64_t opened = 0;     // steady milliseconds
    std::uint64_t serial = 0;    // the order the service accepted it in: the oldest has the least
    bool broken = false;         // closing after a protocol error: later frames are ignored
    // How the connection is closed once the turn's commit has sent what waited for it.
    std::optional<std::pair<WebSocketConnection::CloseCode, std::string>> closeAfterCommit;
};

}  // namespace qv::hub
