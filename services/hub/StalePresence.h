// Presence entries left from before a restart. Each connection's presence entries (the account's
// under `users_online/<uid>`, an open file's under `files/<uuid>/users_online`) are removed by
// the service when the connection ends; connections open when the service stopped never ended,
// so at start no entry is anyone's any more.
#pragma once

#include "platform/rtdb/DatabaseBackend.h"

namespace qv::hub {

// Removes every presence entry from `database` and commits; answers how many nodes it cleared.
// Throws std::runtime_error when the store refuses the write.
std::size_t clearStalePresence(DatabaseBackend& database);

}  // namespace qv::hub
