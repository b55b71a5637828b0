#include "services/hub/StalePresence.h"

#include "platform/foundation/Log.h"
#include "services/hub/AccessRules.h"

#include <algorithm>
#include <utility>

namespace qv::hub {

namespace {

bool overlaps(const DatabasePath& a, const DatabasePath& b) { return a.contains(b) || b.contains(a); }

// Adds to `removal` the parts of the presence node at `path` (`levels` deep down to its entries)
// that no path of `held` lies at, above or below, as few and as high as they can be.
void collectUnheld(const DatabaseValue& node, const DatabasePath& path, int levels, const std::vector<DatabasePath>& held,
                   std::vector<DatabasePath>& removal)
{
    if (node.isNull())
        return;
    bool heldBelow = false;
    for (const auto& location : held) {
        if (location.contains(path))
            return;
        heldBelow = heldBelow || path.contains(location);
    }
    if (!heldBelow) {
        removal.push_back(path);
        return;
    }
    if (levels == 0)
        return;
    for (const auto child : node.children())
        collectUnheld(child.value, path.child(child.key), levels - 1, held, removal);
}

}  // namespace

void StalePresence::disconnected(const std::string& uid, std::vector<DatabaseWrite> made)
{
    for (auto& write : made)
        unconfirmed_.push_back({uid, std::move(write)});
    ended_ += made.size();
}

void StalePresence::beforeCommit()
{
    if (!waiting())
        return;
    const std::vector<DatabasePath> held = database_.onDisconnectPaths();
    auto isHeld = [&](const DatabasePath& path) {
        return std::any_of(held.begin(), held.end(), [&](const DatabasePath& location) { return overlaps(location, path); });
    };
    // A connection open now may have written the same entry again (a client whose write was not
    // answered sends it again on its next line): that one stays.
    remade_ = 0;
    for (auto& made : std::exchange(dropped_, {})) {
        if (isHeld(made.write.path) || !writeProblem(made.uid, {made.write}, database_.root()).empty())
            continue;
        if (!database_.setValue(made.write.path.toString(), made.write.value))
            ++remade_;
        unconfirmed_.push_back(std::move(made));
    }
    sweeping_ = sweepDue_;
    swept_ = 0;
    if (!sweeping_)
        return;
    const DatabaseValue root = database_.root();
    std::vector<DatabasePath> stale;
    collectUnheld(root.child("users_online"), DatabasePath::parse("users_online"), 2, held, stale);
    const DatabaseValue files = root.child("files");
    for (const auto file : files.children())
        collectUnheld(file.value.child("users_online"), DatabasePath::parse("files/" + file.key + "/users_online"), 2, held,
                      stale);
    DatabaseUpdate removal;
    for (const auto& path : stale)
        removal.push_back({path.toString(), DatabaseValue()});
    if (!removal.empty() && !database_.updateChildValues("", removal))
        swept_ = removal.size();
}

void StalePresence::afterCommit(bool stored)
{
    if (stored) {
        unconfirmed_.clear();
        if (remade_)
            logInfo("service: " + std::to_string(remade_) + " on-disconnect writes the store had refused are stored");
        if (sweeping_ && swept_)
            logInfo("service: cleared " + std::to_string(swept_) + " presence nodes no connection holds");
        if (sweeping_)
            sweepDue_ = false;
    } else if (!unconfirmed_.empty()) {
        if (ended_)
            logWarning("service: " + std::to_string(ended_) + " on-disconnect writes of connections that ended are not "
                       "stored; they are made again with each later commit until one is kept");
        for (auto& made : unconfirmed_)
            dropped_.push_back(std::move(made));
        unconfirmed_.clear();
        // What those writes were to remove is gone from the tree again; what other connections
        // would have removed with a removal higher up stays with it, and goes with the sweep.
        sweepDue_ = true;
    }
    ended_ = 0;
    sweeping_ = false;
    remade_ = 0;
    swept_ = 0;
}

}  // namespace qv::hub
