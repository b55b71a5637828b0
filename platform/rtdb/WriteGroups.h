// A record too large for one write of the service's, made in several writes that each stay within
// half of what the service takes from one frame (values and bytes), so that no record the program
// makes is refused for its size. The groups are written one after another, each once the one
// before is stored.
#pragma once

#include "platform/rtdb/DatabaseReference.h"
#include "platform/rtdb/WireProtocol.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace qv {

// What one group may hold: its values (each map and leaf, with two more for each pair's list and
// path) and its bytes as sent (values, keys and the location's path, with room for escapes).
struct WriteBudget {
    std::size_t values = kMaxClientFrameValues / 2;
    std::size_t bytes = kMaxClientFrameBytes / 2;
};

// `update` (keys or slash paths below `location`) in groups within `budget`, in order. Entries that
// fit whole go first, in the order given, so the first entry is in the first group; an entry too
// large for a group is written as its children (below its path), after them. Nothing when one
// leaf alone is larger than a group may be: no way of writing it is taken.
std::optional<std::vector<DatabaseUpdate>> splitUpdate(const DatabasePath& location, const DatabaseUpdate& update,
                                                       WriteBudget budget = {});

// Writes `groups` at `location` one after another; `completion` hears the first refusal (the
// groups after it are not written) or, once the last is stored, success.
void updateChildValuesInGroups(const DatabaseReference& location, std::vector<DatabaseUpdate> groups,
                               DatabaseCompletion completion);

}  // namespace qv
