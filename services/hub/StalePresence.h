// Presence entries no connection holds. Each connection's presence entries (the account's under
// `users_online/<uid>`, an open file's under `files/<uuid>/users_online/<uid>`) are removed by
// its on-disconnect writes when it ends. A commit the store refuses (its disk full) drops those
// removals with the rest of its turn, and an entry left so would keep the file's edit right from
// every other computer for good: they are kept and made again with each later commit until one
// holds them. Entries no open connection will remove are cleared likewise: every one at start
// (the connections open when the service stopped never ended), and, after a commit refused with
// such removals in it, those it may have left.
#pragma once

#include "platform/rtdb/DatabaseBackend.h"

#include <string>
#include <vector>

namespace qv::hub {

class StalePresence {
public:
    explicit StalePresence(DatabaseBackend& database) : database_(database) {}

    // The on-disconnect writes the end of a connection of `uid` made, held until a commit keeps them.
    void disconnected(const std::string& uid, std::vector<DatabaseWrite> made);
    // Before a commit: makes again what a refused commit dropped (what the access rules still allow
    // and no open connection will write itself) and removes the presence entries no open
    // connection holds, while a refused commit may have left some.
    void beforeCommit();
    // After the commit: stored, what it held is done; refused, it is kept for the next.
    void afterCommit(bool stored);
    // Whether something waits for a commit the store keeps; the service then tries one now and then.
    bool waiting() const { return !dropped_.empty() || sweepDue_; }

private:
    struct Made {
        std::string uid;
        DatabaseWrite write;
    };

    DatabaseBackend& database_;
    std::vector<Made> unconfirmed_;  // made since the last commit
    std::vector<Made> dropped_;      // dropped by a refused commit, to be made again
    bool sweepDue_ = true;           // every entry is stale at start
    bool sweeping_ = false;          // this commit holds a sweep
    std::size_t swept_ = 0;
    std::size_t remade_ = 0;
    std::size_t ended_ = 0;  // on-disconnect writes of connections that ended since the last commit
};

}  // namespace qv::hub
