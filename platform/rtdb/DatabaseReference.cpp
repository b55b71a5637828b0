/*
 * Checks each location, value and update, then hands the operation to the shared client core. A
 * bad input is refused through the completion and never reaches the core, and a reference without
 * a core ignores the call. Derived references such as child, parent, root and the push child share
 * the same core and differ only in path. A conditional write routes both its plain answer and its
 * conflict answer into the caller's one completion, with the conflict paths made relative to this
 * location.
 */
#include "platform/rtdb/DatabaseReference.h"

#include "platform/rtdb/ClientCore.h"
#include "platform/rtdb/ValueCheck.h"

namespace qv {

DatabaseReference DatabaseReference::child(std::string_view path) const
{
    DatabasePath relative = DatabasePath::parse(path);
    // A path with no key at all ("", "/") names no child. Reading it as this very location
    // would let a key that came out empty (an unset identifier) write over the whole parent,
    // so it stays an empty key, which every operation refuses.
    if (relative.isRoot())
        relative = DatabasePath(PathSegments{std::string()});
    return DatabaseReference(core_, path_.child(relative));
}

DatabaseReference DatabaseReference::childByAutoId() const
{
    // Without a core no push identifier can be made, so the result is a reference to nothing, as
    // the default constructor gives.
    if (!core_)
        return {};
    return DatabaseReference(core_, path_.child(core_->pushId()));
}

DatabaseReference DatabaseReference::parent() const { return DatabaseReference(core_, path_.parent()); }

DatabaseReference DatabaseReference::root() const { return DatabaseReference(core_, DatabasePath()); }

void DatabaseReference::setValue(const DatabaseValue& value, DatabaseCompletion completion) const
{
    if (!core_)
        return;
    // Checked before anything is queued; on error the core hands the error to the completion and
    // nothing is written.
    if (auto error = checkWrite(path_, value))
        return core_->refuse(std::move(completion), *error);
    core_->write({DatabaseWrite{path_, value}}, std::move(completion));
}

void DatabaseReference::updateChildValues(const DatabaseUpdate& values, DatabaseCompletion completion) const
{
    if (!core_)
        return;
    std::vector<DatabaseWrite> writes;
    // checkUpdate validates every key and value and expands the update into absolute writes in
    // `writes`; the first bad entry stops the call before any write is handed over, which keeps
    // the update all or nothing.
    if (auto error = checkUpdate(path_, values, writes))
        return core_->refuse(std::move(completion), *error);
    core_->write(std::move(writes), std::move(completion));
}

void DatabaseReference::updateChildValuesIf(const DatabaseUpdate& expected, const DatabaseUpdate& values,
                                            ConditionalCompletion completion, WriteKeeper keeper) const
{
    if (!core_)
        return;
    // The completion is held once in a shared pointer so that both the plain answer and the
    // conflict answer below call the same object; the null checks keep an empty completion from
    // being called.
    auto answered = std::make_shared<ConditionalCompletion>(std::move(completion));
    DatabaseCompletion done = [answered](const DatabaseResult& error) {
        if (*answered)
            (*answered)(error, {});
    };
    std::vector<DatabaseWrite> writes;
    std::vector<DatabaseWrite> conditions;
    if (auto error = checkUpdate(path_, values, writes))
        return core_->refuse(std::move(done), *error);
    // A condition names a location as a write does; its value may be null (nothing there).
    for (const auto& [key, value] : expected) {
        // The key is parsed as a slash path below this location, so "a/b" names a grandchild.
        const DatabasePath at = path_.child(DatabasePath::parse(key));
        if (auto error = checkWrite(at, value))
            return core_->refuse(std::move(done), *error);
        conditions.push_back({at, value});
    }
    // The number of segments in this location, stripped from each path found in a conflict.
    const std::size_t depth = path_.segments().size();
    // Example: at "users/u1" (depth 2), a found path users/u1/profile/name becomes the key
    // "profile/name", joined with "/" from the segments after the first two.
    auto conflict = [answered, depth](std::vector<DatabaseWrite> found) {
        DatabaseUpdate relative;
        for (auto& write : found) {
            std::string key;
            for (std::size_t i = depth; i < write.path.segments().size(); ++i)
                key += (key.empty() ? "" : "/") + write.path.segments()[i];
            relative.emplace_back(std::move(key), std::move(write.value));
        }
        if (*answered)
            (*answered)(DatabaseError{DatabaseErrorCode::Conflict,
                                      "the service holds something else where the write expected what it saw"},
                        relative);
    };
    // The last argument is true only for WriteKeeper::Caller.
    core_->write(std::move(writes), std::move(done), std::move(conditions), std::move(conflict),
                 keeper == WriteKeeper::Caller);
}

void DatabaseReference::removeValue(DatabaseCompletion completion) const
{
    // A removal is a null write, so it passes the same checks and answers the same completion.
    setValue(DatabaseValue(), std::move(completion));
}

void DatabaseReference::runTransaction(TransactionHandler handler, TransactionCompletion completion) const
{
    // Without a handler the call is dropped and the completion is not called.
    if (!core_ || !handler)
        return;
    // The location is checked with a null value, because the value the handler will return is not
    // known yet; a bad path is refused before any transaction starts.
    if (auto error = checkWrite(path_, DatabaseValue())) {
        // The refusal is adapted to the transaction's completion: not committed, with an empty
        // snapshot.
        core_->refuse(
            [completion = std::move(completion)](const DatabaseResult& refused) {
                if (completion)
                    completion(refused, false, {});
            },
            *error);
        return;
    }
    core_->runTransaction(path_, std::move(handler), std::move(completion));
}

void DatabaseReference::onDisconnectSetValue(const DatabaseValue& value, DatabaseCompletion completion) const
{
    if (!core_)
        return;
    // An on-disconnect write passes the same checks as a set.
    if (auto error = checkWrite(path_, value))
        return core_->refuse(std::move(completion), *error);
    core_->onDisconnect(DatabaseWrite{path_, value}, std::move(completion));
}

void DatabaseReference::onDisconnectRemoveValue(DatabaseCompletion completion) const
{
    onDisconnectSetValue(DatabaseValue(), std::move(completion));
}

ObserverHandle DatabaseReference::observe(DatabaseEvent event, SnapshotCallback callback) const
{
    // Returning 0 without a core keeps it apart from any real handle, which is never 0.
    return core_ ? core_->observe(path_, event, std::move(callback)) : 0;
}

void DatabaseReference::observeSingleEvent(SnapshotCallback callback) const
{
    // Without a core the callback never runs.
    if (core_)
        core_->readOnce(path_, std::move(callback));
}

DatabaseValue DatabaseReference::shownValue() const
{
    return core_ ? core_->shownValue(path_) : DatabaseValue();
}

void DatabaseReference::removeObserver(ObserverHandle handle) const
{
    if (core_)
        core_->removeObserver(handle);
}

void DatabaseReference::removeAllObservers() const
{
    if (core_)
        core_->removeAllObservers(path_);
}

void DatabaseReference::removeAllObserversBelow() const
{
    if (core_)
        core_->removeAllObserversBelow(path_);
}

void DatabaseReference::keepSynced(bool keep) const
{
    if (core_)
        core_->keepSynced(path_, keep);
}

}  // namespace qv
