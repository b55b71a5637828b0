/*
 * Splits an update too large for one client frame into groups within a WriteBudget and writes them
 * in sequence. costOf prices each entry, flatten keeps it whole or descends into a map's children,
 * splitUpdate packs the parts greedily in order, and updateChildValuesInGroups starts each group's
 * write from the completion of the one before.
 */
#include "platform/rtdb/WriteGroups.h"

#include "platform/rtdb/ValueJson.h"

#include <memory>

namespace qv {

namespace {

struct Cost {
    std::size_t values = 0;
    std::size_t bytes = 0;
};

std::size_t valueCount(const DatabaseValue& value)
{
    std::size_t count = 1;
    for (auto child : value.children())
        count += valueCount(child.value);
    return count;
}

// A pair [path, value] as it goes in a frame: its list and path count as two values; its path
// is the location's and the key's, each character counted twice for what escaping may add.
Cost costOf(std::size_t locationBytes, const std::string& key, const DatabaseValue& value)
{
    constexpr std::size_t kPairBytes = 8;
    // A 4-byte encoded leaf at key "ab" below a 10-byte location costs 1 + 2 = 3 values and 4 + 2
    // × 12 + 8 = 36 bytes.
    return {valueCount(value) + 2, encodeValue(value).size() + 2 * (locationBytes + key.size()) + kPairBytes};
}

struct Part {
    std::string key;
    DatabaseValue value;
    Cost cost;
};

// Appends `value` at `key` whole when it fits, else its children, recursively, to `split`.
bool flatten(std::size_t locationBytes, const std::string& key, const DatabaseValue& value, const WriteBudget& budget,
             std::vector<Part>& whole, std::vector<Part>& split)
{
    const Cost cost = costOf(locationBytes, key, value);
    if (cost.values <= budget.values && cost.bytes <= budget.bytes) {
        whole.push_back({key, value, cost});
        return true;
    }
    // An oversized leaf or list cannot be divided, so the whole split fails.
    if (!value.isMap())
        return false;
    // Pieces below the top level all go to `split`, never to `whole`.
    for (auto child : value.children())
        if (!flatten(locationBytes, key + "/" + child.key, child.value, budget, split, split))
            return false;
    return true;
}

}  // namespace

std::optional<std::vector<DatabaseUpdate>> splitUpdate(const DatabasePath& location, const DatabaseUpdate& update,
                                                       WriteBudget budget)
{
    // The frame's own fields ({"op", "id", "writes"}) come off the budget first.
    constexpr std::size_t kFrameValues = 8;
    constexpr std::size_t kFrameBytes = 64;
    // This check also keeps the subtractions below from wrapping around.
    if (budget.values <= kFrameValues || budget.bytes <= kFrameBytes)
        return std::nullopt;
    budget.values -= kFrameValues;
    budget.bytes -= kFrameBytes;
    const std::size_t locationBytes = location.toString().size();
    std::vector<Part> parts;
    std::vector<Part> split;
    for (const auto& [key, value] : update)
        if (!flatten(locationBytes, key, value, budget, parts, split))
            return std::nullopt;
    // Whole entries come first, in the order given, so the first entry lands in the first group.
    parts.insert(parts.end(), std::make_move_iterator(split.begin()), std::make_move_iterator(split.end()));

    std::vector<DatabaseUpdate> groups;
    Cost used;
    for (Part& part : parts) {
        // A part that would pass either limit opens a new group: with 8184 values left, parts of
        // 5000, 3000 and 1000 values make groups of 8000 and 1000.
        if (groups.empty() || used.values + part.cost.values > budget.values || used.bytes + part.cost.bytes > budget.bytes) {
            groups.emplace_back();
            used = {};
        }
        used.values += part.cost.values;
        used.bytes += part.cost.bytes;
        groups.back().emplace_back(std::move(part.key), std::move(part.value));
    }
    return groups;
}

void updateChildValuesInGroups(const DatabaseReference& location, std::vector<DatabaseUpdate> groups,
                               DatabaseCompletion completion)
{
    // An empty list still makes one empty write, so the completion is handed to a write even then.
    if (groups.empty()) {
        location.updateChildValues({}, std::move(completion));
        return;
    }
    DatabaseUpdate first = std::move(groups.front());
    groups.erase(groups.begin());
    // The next group starts only from this one's completion; a refusal or the last group ends the
    // chain.
    location.updateChildValues(first, [location, rest = std::move(groups), completion = std::move(completion)](
                                          const DatabaseResult& error) mutable {
        if (error || rest.empty()) {
            if (completion)
                completion(error);
            return;
        }
        updateChildValuesInGroups(location, std::move(rest), std::move(completion));
    });
}

}  // namespace qv
