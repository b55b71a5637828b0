/*
 * Implements the backend behind one mutex, with nearly every change funnelled through applyLocked.
 * applyLocked builds a new tree from root_, hands the resolved writes and their tag to the store
 * when there is one, then swaps the tree in and sends each live link the new root and the changed
 * paths. Connections live in a map keyed by id, each holding a weak link and its queued
 * on-disconnect writes. committed_ trails root_ and is what commit() falls back to when the store
 * refuses a batch. Tags that were already seen stop repeats; the store keeps them when there is
 * one, otherwise tags_ does.
 */
#include "platform/rtdb/DatabaseBackend.h"

#include "platform/rtdb/SqliteTreeStore.h"
#include "platform/rtdb/ValueCheck.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace qv {

// Wall-clock milliseconds since the Unix epoch, read from std::chrono::system_clock.
std::int64_t systemMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An empty clock in the options is replaced by systemMilliseconds, so clock_ can always be called.
DatabaseBackend::DatabaseBackend(Options options)
    : clock_(options.clock ? std::move(options.clock) : WallClock(systemMilliseconds)),
      deferCommit_(options.deferCommit)
{
    if (!options.folder.empty()) {
        // With a folder, the store's saved tree becomes root_. A failed load throws with the
        // store's message, so the constructor never finishes without that tree.
        store_ = std::make_unique<SqliteTreeStore>(options.folder, std::move(options.refuseCommit));
        std::string error;
        auto loaded = store_->load(error);
        if (!loaded)
            throw std::runtime_error(error);
        root_ = std::move(*loaded);
    }
    // committed_ starts as the loaded tree (or an empty one), so a failed first commit goes back
    // to it.
    committed_ = root_;
}

DatabaseBackend::~DatabaseBackend()
{
    // Commits whatever is still batched under deferCommit; the result is not checked.
    if (store_)
        store_->commit();
}

void DatabaseBackend::setClock(WallClock clock)
{
    std::lock_guard lock(mutex_);
    // Passing an empty clock restores the system time.
    clock_ = clock ? std::move(clock) : WallClock(systemMilliseconds);
}

std::int64_t DatabaseBackend::now() const
{
    std::lock_guard lock(mutex_);
    return clock_();
}

DatabaseValue DatabaseBackend::value(std::string_view path) const
{
    std::lock_guard lock(mutex_);
    return root_.at(DatabasePath::parse(path));
}

DatabaseValue DatabaseBackend::root() const
{
    std::lock_guard lock(mutex_);
    return root_;
}

DatabaseResult DatabaseBackend::setValue(std::string_view path, const DatabaseValue& value)
{
    // Parsing and checking happen before the lock is taken; a refused value returns its error and
    // leaves the tree untouched.
    DatabasePath location = DatabasePath::parse(path);
    if (auto error = checkWrite(location, value))
        return error;
    std::lock_guard lock(mutex_);
    // Both the connection id and writeId are 0, so no answer is sent and every client hears the
    // change with answers 0.
    if (!applyLocked({DatabaseWrite{location, value}}, 0, 0))
        return DatabaseError{DatabaseErrorCode::StorageFailed, "the write could not be stored"};
    return std::nullopt;
}

DatabaseResult DatabaseBackend::updateChildValues(std::string_view path, const DatabaseUpdate& values)
{
    std::vector<DatabaseWrite> writes;
    // checkUpdate expands the update into separate writes, which are then applied as one group.
    if (auto error = checkUpdate(DatabasePath::parse(path), values, writes))
        return error;
    std::lock_guard lock(mutex_);
    if (!applyLocked(writes, 0, 0))
        return DatabaseError{DatabaseErrorCode::StorageFailed, "the write could not be stored"};
    return std::nullopt;
}

std::size_t DatabaseBackend::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}

DatabaseBackend::ConnectionId DatabaseBackend::connect(std::weak_ptr<BackendLink> link, DatabaseValue& root)
{
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only grow, so 0 never names a connection, and service writes use it to
    // mean no sender.
    ConnectionId id = nextConnection_++;
    connections_[id] = Connection{std::move(link), {}};
    // The tree is copied under the same lock that registers the connection, so every later
    // broadcast builds on exactly this tree.
    root = root_;
    return id;
}

std::vector<DatabaseWrite> DatabaseBackend::disconnect(ConnectionId connection, const DisconnectCheck& allowed)
{
    std::lock_guard lock(mutex_);
    auto found = connections_.find(connection);
    if (found == connections_.end())
        return {};
    // The writes are moved out and the connection erased before any write is applied, so the
    // leaving link gets none of the resulting broadcasts.
    auto writes = std::move(found->second.onDisconnect);
    connections_.erase(found);
    std::vector<DatabaseWrite> made;
    for (auto& write : writes) {
        // Each write gets its own timestamp and is checked against a tree that already holds the
        // earlier writes of this loop. applyLocked's result is not looked at, so a write the store
        // refused still ends up in `made`.
        write.value = write.value.resolvingServerTimestamps(clock_());
        if (allowed && !allowed(write, root_))
            continue;
        applyLocked({write}, 0, 0);
        made.push_back(std::move(write));
    }
    return made;
}

std::vector<DatabasePath> DatabaseBackend::onDisconnectPaths() const
{
    std::lock_guard lock(mutex_);
    std::vector<DatabasePath> paths;
    // Paths come out in connection-id order, then in queued order, with duplicates kept.
    for (const auto& [id, connection] : connections_)
        for (const auto& write : connection.onDisconnect)
            paths.push_back(write.path);
    return paths;
}

void DatabaseBackend::write(ConnectionId connection, const std::vector<DatabaseWrite>& writes, std::uint64_t writeId,
                            const DatabaseValue* base, const DatabaseValue* result, const WriteTag* tag)
{
    std::lock_guard lock(mutex_);
    applyLocked(writes, connection, writeId, base, result, tag);
}

void DatabaseBackend::compareAndSet(ConnectionId connection, const DatabasePath& path, const DatabaseValue& expected,
                                    const DatabaseValue& value, std::uint64_t writeId, const WriteTag* tag)
{
    std::lock_guard lock(mutex_);
    DatabaseValue current = root_.at(path);
    // The read and the write happen under one lock. A tag seen before goes on to applyLocked,
    // which answers success without writing, even when the value no longer matches.
    if (current == expected || seenLocked(tag)) {
        applyLocked({DatabaseWrite{path, value}}, connection, writeId, nullptr, nullptr, tag);
        return;
    }
    // Only the asking connection hears the conflict, with the whole tree and the value now at the
    // path.
    ServerMessage message;
    message.root = root_;
    message.answers = writeId;
    message.conflict = true;
    message.current = std::move(current);
    tellLocked(connection, std::move(message));
}

void DatabaseBackend::conditionalWrite(ConnectionId connection, const std::vector<DatabaseWrite>& writes,
                                       const std::vector<DatabaseWrite>& conditions, std::uint64_t writeId,
                                       const WriteTag* tag)
{
    std::lock_guard lock(mutex_);
    // all_of over an empty list is true, so a call with no conditions writes unconditionally.
    const bool hold = std::all_of(conditions.begin(), conditions.end(),
                                  [&](const DatabaseWrite& condition) { return root_.at(condition.path) == condition.value; });
    if (hold || seenLocked(tag)) {
        applyLocked(writes, connection, writeId, nullptr, nullptr, tag);
        return;
    }
    ServerMessage message;
    message.root = root_;
    message.answers = writeId;
    message.conflict = true;
    for (const DatabaseWrite& condition : conditions)
        message.found.push_back({condition.path, root_.at(condition.path)});
    tellLocked(connection, std::move(message));
}

void DatabaseBackend::onDisconnect(ConnectionId connection, DatabaseWrite write)
{
    std::lock_guard lock(mutex_);
    auto found = connections_.find(connection);
    // An unknown or already dropped connection loses the write silently.
    if (found != connections_.end())
        found->second.onDisconnect.push_back(std::move(write));
}

void DatabaseBackend::forgetTagsBelow(const std::string& origin, std::uint64_t sequence)
{
    std::lock_guard lock(mutex_);
    if (store_)
        return store_->forgetBelow(origin, sequence);
    // Erases the pairs from (origin, 0) up to but not including (origin, sequence): with sequence
    // 5, tags 0 to 4 go and 5 stays.
    tags_.erase(tags_.lower_bound({origin, 0}), tags_.lower_bound({origin, sequence}));
}

void DatabaseBackend::forgetOrigins(const std::string& prefix)
{
    std::lock_guard lock(mutex_);
    if (store_)
        return store_->forgetOrigins(prefix);
    // This is a plain string-prefix match on the origin, so an empty prefix erases every tag.
    std::erase_if(tags_, [&](const auto& tag) { return tag.first.starts_with(prefix); });
}

DatabaseResult DatabaseBackend::commit()
{
    std::lock_guard lock(mutex_);
    // Without a store a commit always succeeds and only moves committed_ up to root_.
    auto error = store_ ? store_->commit() : std::nullopt;
    if (!error) {
        committed_ = root_;
        return std::nullopt;
    }
    // The tree the writes were applied to is kept as it was: going back to it costs nothing, and
    // is what the store holds, as the store dropped the batch whole.
    root_ = committed_;
    // Every live link gets the reverted tree, with the root as the changed path, the uncommitted
    // flag and the error.
    for (auto& [id, connection] : connections_) {
        if (auto link = connection.link.lock()) {
            ServerMessage message;
            message.root = root_;
            message.changed = {DatabasePath()};
            message.uncommitted = true;
            message.error = error;
            link->receive(std::move(message));
        }
    }
    return error;
}

bool DatabaseBackend::seenLocked(const WriteTag* tag)
{
    // A write without a tag is never treated as a repeat.
    if (!tag)
        return false;
    if (store_)
        return store_->contains(*tag);
    return tags_.count({tag->origin, tag->sequence}) > 0;
}

void DatabaseBackend::tellLocked(ConnectionId connection, ServerMessage message)
{
    auto found = connections_.find(connection);
    // Messages to an unknown connection, or to one whose link has expired, are dropped.
    if (found == connections_.end())
        return;
    if (auto link = found->second.link.lock())
        link->receive(std::move(message));
}

bool DatabaseBackend::applyLocked(const std::vector<DatabaseWrite>& writes, ConnectionId from, std::uint64_t writeId,
                                  const DatabaseValue* base, const DatabaseValue* result, const WriteTag* tag)
{
    // Answers only when writeId is nonzero. It carries root_ as it stands when called, which is
    // the unchanged tree on an error or a no-op.
    auto answer = [&](DatabaseResult error) {
        if (!writeId)
            return;
        ServerMessage message;
        message.root = root_;
        message.answers = writeId;
        message.error = std::move(error);
        tellLocked(from, std::move(message));
    };
    // A repeated tag is answered as success, with nothing applied, stored or broadcast.
    if (seenLocked(tag)) {
        answer(std::nullopt);
        return true;
    }
    std::vector<DatabaseWrite> resolved;
    std::vector<DatabasePath> changed;
    DatabaseValue root = root_;
    // Fast path: when the caller's base is the very node root_ holds, its result is adopted as is.
    // Every write path then counts as changed, unless result is root_ itself.
    if (base && result && root_.sameNode(*base)) {
        if (!result->sameNode(root_)) {
            root = *result;
            resolved = writes;
            for (const auto& write : writes)
                changed.push_back(write.path);
        }
    } else {
        // One timestamp serves the whole group, so all its placeholders resolve to the same time.
        std::int64_t now = clock_();
        for (const auto& write : writes) {
            DatabaseValue value = write.value.resolvingServerTimestamps(now);
            DatabaseValue next = root.withValueAt(write.path, value);
            // A write that leaves the tree as it was is neither stored nor reported.
            if (next.sameNode(root))
                continue;
            root = std::move(next);
            changed.push_back(write.path);
            resolved.push_back({write.path, std::move(value)});
        }
    }
    // A tagged write reaches the store even when nothing changed, so the tag is kept; without a
    // store it goes into tags_.
    if (store_ && (!changed.empty() || tag)) {
        DatabaseResult error = store_->append(resolved, tag);
        if (!deferCommit_) {
            // Committed at once, or, refused, its batch (this write alone) ended.
            DatabaseResult committed = store_->commit();
            // An error from append takes precedence over one from commit.
            error = error ? error : committed;
        }
        // On a store error root_ is left as it was and only the sender hears about it.
        if (error) {
            answer(std::move(error));
            return false;
        }
    } else if (tag) {
        tags_.insert({tag->origin, tag->sequence});
    }
    if (changed.empty()) {
        answer(std::nullopt);
        return true;
    }
    root_ = root;
    // Under deferCommit, committed_ only moves in commit().
    if (!deferCommit_)
        committed_ = root_;
    for (auto& [id, connection] : connections_) {
        if (auto link = connection.link.lock()) {
            ServerMessage message;
            message.root = root_;
            message.changed = changed;
            // Only the sender's copy carries writeId; every other link gets 0.
            message.answers = id == from ? writeId : 0;
            link->receive(std::move(message));
        }
    }
    return true;
}

}  // namespace qv
