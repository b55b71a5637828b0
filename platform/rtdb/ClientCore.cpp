/*
 * Keeps a client's view of a remote tree: `server_` holds what the service last sent, and `local_`
 * is that tree with every queued write laid on top, so a write shows at once and is undone only if
 * the service refuses it. Messages from the connection arrive through `receive`, which moves to
 * the dispatcher before `applyServerMessage` touches any state. Answers retire queued writes by
 * identifier, and listen answers release observers and one-shot reads parked until their location
 * is known. Listens are counted per path in `listens_`, while `onLine_` holds those actually sent,
 * leaving out any covered by an unrefused listen above. With a persistence folder, queued writes
 * go to "pending.jsonl" grouped under account lines, other accounts' writes move to per-account
 * set-aside files, and a delayed "cache.json" keeps kept-synced and observed subtrees. `start`
 * loads the disk state before going online, and `close` writes it out and silences every observer.
 */
#include "platform/rtdb/ClientCore.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/rtdb/DamagedFile.h"
#include "platform/rtdb/ValueCheck.h"
#include "platform/rtdb/ValueJson.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace qv::rtdb_detail {

namespace {

// Shared by every core in the process and starting at 1, so 0 stays free for observe to return
// when it registers nothing; atomic, so concurrent increments never hand out the same handle
// twice.
std::atomic<ObserverHandle> nextObserverHandle{1};

// The disk cache is written this long after the last change it holds, in seconds.
constexpr double kCacheSaveDelay = 1.0;

// Both files live directly in the persistence folder; removeAccountFiles recognizes the
// queued-writes file by this exact name.
const char* const kCacheName = "cache.json";
const char* const kPendingName = "pending.jsonl";
// The first line of the pending file: {"account": the uid they were made under}.
const char* const kAccountKey = "account";

// Parsed once, on first use, and shared by every caller as a function-local static.
const DatabasePath& infoConnectedPath()
{
    static const DatabasePath path = DatabasePath::parse(".info/connected");
    return path;
}

const DatabasePath& infoServiceFullPath()
{
    static const DatabasePath path = DatabasePath::parse(".info/service_full");
    return path;
}

const DatabasePath& infoSignedOffPath()
{
    static const DatabasePath path = DatabasePath::parse(".info/signed_off");
    return path;
}

// Takes out of `index` the entries at or below `path` (they sort together, right from `path`
// on), in the order their identifiers were given.
template <typename Id>
std::vector<Id> takeAtOrBelow(std::multimap<DatabasePath, Id>& index, const DatabasePath& path)
{
    std::vector<Id> taken;
    // lower_bound lands on `path` itself or on the first entry after it; since descendants sort
    // right after their ancestor, the loop stops at the first entry `path` does not contain.
    for (auto it = index.lower_bound(path); it != index.end() && path.contains(it->first);) {
        taken.push_back(it->second);
        it = index.erase(it);
    }
    // Sorted by identifier: handles and read ids are handed out increasing, so this is the order
    // of registration, not the path order of the index.
    std::sort(taken.begin(), taken.end());
    return taken;
}

// The first line of the pending file, and the line before the writes of each other account there.
std::string accountLine(const std::string& uid)
{
    // encodeValue appends to `line`; the trailing newline makes the account line one line of the
    // line-per-group format that loadPending splits.
    std::string line;
    encodeValue(DatabaseValue::object({{kAccountKey, uid}}), line);
    return line + '\n';
}

// The account an account line names, or nothing for a line of writes.
std::optional<std::string> accountOfLine(std::string_view line)
{
    // A cheap text test first: only a line containing the key text can name an account, so most
    // write lines skip the decoding below.
    if (line.find(kAccountKey) == std::string_view::npos)
        return std::nullopt;
    auto value = decodeValue(line);
    // Exactly one child, a string, under the key: a write group that happens to use the same key
    // among others stays a line of writes.
    if (!value || value->childCount() != 1 || !value->child(kAccountKey).isString())
        return std::nullopt;
    return value->child(kAccountKey).toString();
}

// removeAccountFiles recognizes other accounts' set-aside files by this prefix.
const char* const kSetAsidePrefix = "pending-";

// Where the writes of account `uid` wait in `folder`, made under it and read under another.
std::filesystem::path setAsideFile(const std::filesystem::path& folder, const std::string& uid)
{
    // An account's identifier is the service's: kept to characters every file system takes.
    std::string name = kSetAsidePrefix;
    // Letters, digits, '-' and '_' stay; every other byte becomes '%' and two upper-case hex
    // digits, e.g. '.' (0x2E) gives "%2E", so uid "a.b" names "pending-a%2Eb.jsonl". Since '%' is
    // itself always escaped, two different uids never share a file.
    for (const unsigned char c : uid) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            name += static_cast<char>(c);
        } else {
            constexpr const char* kHex = "0123456789ABCDEF";
            name += '%';
            name += kHex[c >> 4];
            name += kHex[c & 15];
        }
    }
    return folder / (name + ".jsonl");
}

}  // namespace

// The clock defaults to the system time, the queued-writes file exists exactly when there is a
// persistence folder (setAccount relies on that pairing), and both ".info" flags start false so
// their observers have a value before any line opens.
ClientCore::ClientCore(std::unique_ptr<DatabaseConnection> connection, Dispatcher& dispatcher,
                       DatabaseClient::Options options)
    : connection_(std::move(connection)), dispatcher_(dispatcher), options_(std::move(options))
{
    if (!options_.clock)
        options_.clock = systemMilliseconds;
    if (!options_.persistenceFolder.empty())
        pendingFile_ = std::make_unique<QueuedWritesFile>(options_.persistenceFolder / kPendingName);
    info_ = DatabaseValue()
                .withValueAt(infoConnectedPath(), DatabaseValue(false))
                .withValueAt(infoServiceFullPath(), DatabaseValue(false));
}

// Disk state is loaded before going online, so the local view holds the cached tree and queued
// writes before the line's first message. Starting offline sets wantOnline_ false, which makes
// readOnce answer from the local view instead of waiting for a line.
void ClientCore::start()
{
    loadPersisted();
    if (options_.startOnline)
        goOnline();
    else
        wantOnline_ = false;
}

// A second call does nothing. Waiting reads are dropped before goOffline, so they go unanswered
// rather than answered from the local view; the disk cache and any owed queued-writes save are
// written synchronously and flushed before closed_ stops later saves and read deliveries.
void ClientCore::close()
{
    if (closed_)
        return;
    waitingReads_.clear();
    listeningReads_.clear();
    goOffline();
    saveCache();
    // The exchange clears the flag, so the task scheduleSavePending queued finds nothing to do;
    // only a save still owed is written here.
    if (std::exchange(pendingSaveScheduled_, false))
        savePending();
    if (pendingFile_)
        pendingFile_->flush();
    closed_ = true;
    // Released here, on the main thread: the line's own thread may hold this core a moment
    // longer, and must not be the one to end the line.
    connection_.reset();
    // Deliveries already queued on the dispatcher check `alive`, so none reaches a callback after
    // close.
    for (auto& [handle, observer] : observers_)
        observer->alive = false;
    observers_.clear();
    observerIndex_.clear();
    awaitingObservers_.clear();
}

// wantOnline_ goes false first so a connectNow already queued finds nothing to do; waiting reads
// are then answered from the local view, since no line will answer them.
void ClientCore::goOffline()
{
    wantOnline_ = false;
    answerWaitingReads();
    // Only a line that was opened is closed; disconnected runs either way, to bring the ".info"
    // flags up to date.
    if (opened_)
        connection_->close();
    opened_ = false;
    disconnected();
}

// Runs both for a line the service dropped and for goOffline. Only a line that had signed in loses
// state: wholeTree_ and answered_ are cleared so reads and new observers wait for the next line's
// answers.
void ClientCore::disconnected(bool serviceFull)
{
    if (!connected_) {
        // Refused before it was signed in: the line was already down, but now it is known why.
        setInfoConnected(false, serviceFull);
        return;
    }
    connected_ = false;
    wholeTree_ = false;
    answered_.clear();
    // Whatever was sent and not answered goes again, under the same identifiers.
    for (auto& pending : pending_)
        setSent(pending, false);
    setInfoConnected(false, serviceFull);
}

// Connecting waits for a dispatcher turn; the weak pointer lets a core destroyed meanwhile be
// skipped, and weak_from_this needs the core to be owned by a shared_ptr.
void ClientCore::goOnline()
{
    if (closed_)
        return;
    wantOnline_ = true;
    dispatcher_.async([weak = weak_from_this()] {
        if (auto core = weak.lock())
            core->connectNow();
    });
}

// Each guard has its case: closed, a line already opened, or a goOffline that came between
// goOnline and this task.
void ClientCore::connectNow()
{
    if (closed_ || opened_ || !wantOnline_)
        return;
    opened_ = true;
    connection_->open(weak_from_this());
}

// The message's tree replaces server_ and local_ is rebuilt with every queued write on top; a
// message arriving for a line no longer open is ignored.
void ClientCore::connected(ServerMessage& message)
{
    if (closed_ || !opened_)
        return;
    connected_ = true;
    wholeTree_ = message.wholeTree;
    answered_.clear();
    DatabaseValue before = local_;
    server_ = std::move(message.root);
    rebuildLocalView();
    if (!wholeTree_) {
        // A new line knows nothing yet: what the observers were shown (from the disk cache or
        // the last line) stands until the service answers for their locations, instead of
        // being reported gone and then back.
        for (auto& [handle, observer] : observers_) {
            // Info observers never wait, and one already parked keeps the `shown` it had; the rest
            // keep what they were shown and are released by answeredAt with a single change from
            // it to the answer.
            if (observer->path.isInfo() || observer->awaitingValue)
                continue;
            observer->awaitingValue = true;
            observer->shown = before.at(observer->path);
            awaitingObservers_.emplace(observer->path, handle);
        }
    }
    // Notified at the root, so every observer not parked sees the difference between the old and
    // the rebuilt view; notify skips the parked ones.
    notify(before, local_, {DatabasePath()}, false);
    setInfoConnected(true);
    // With the whole tree every read is answerable now; otherwise reads queued while the line was
    // down (listening false) start their listen here and are answered by answeredAt.
    if (wholeTree_) {
        answerWaitingReads();
    } else {
        for (auto& [id, read] : waitingReads_) {
            if (!read.listening) {
                read.listening = true;
                listeningReads_.emplace(read.path, id);
                listen(read.path);
            }
        }
    }
    // Registrations made offline go out now, each with its single write and identifier 0; their
    // completions report success once registered on the line, without waiting for the service.
    for (auto& registration : pendingOnDisconnect_) {
        connection_->onDisconnect(registration.writes.front(), 0);
        if (registration.completion)
            dispatcher_.async([completion = std::move(registration.completion)] { completion(std::nullopt); });
    }
    pendingOnDisconnect_.clear();
    // Unsent writes go in queue order; those held for another account wait for that account's
    // setAccount.
    for (auto& pending : pending_)
        if (!pending.sent && pending.heldFor.empty())
            send(pending);
    scheduleCacheSave();
}

// Only the first listener of a path can put it on the line, and not when it is already there (a
// drop still queued by unlisten keeps it there at count 0) or covered by an unrefused listen
// above. Example: with "a" on the line, listen("a/b") only counts.
void ClientCore::listen(const DatabasePath& path)
{
    if (path.isInfo() || !connection_)
        return;
    if (listens_[path]++ > 0 || onLine_.count(path) || listenedAbove(path))
        return;
    connection_->listen(path);
    onLine_.insert(path);
    // What lies below comes with this listen: the listens below are dropped, after this one is
    // made so that no change falls between.
    for (auto below = listens_.upper_bound(path); below != listens_.end() && path.contains(below->first); ++below) {
        // Descendants keep their counts in listens_, so dropListen of this path can put them back
        // on the line through listenBelow.
        if (onLine_.erase(below->first))
            connection_->unlisten(below->first);
    }
}

// A call without a matching listen, or after close, does nothing. At zero the entry stays in
// listens_ with count 0 until dropListen runs.
void ClientCore::unlisten(const DatabasePath& path)
{
    auto found = listens_.find(path);
    if (found == listens_.end() || found->second == 0 || !connection_)
        return;
    if (--found->second > 0)
        return;
    // The location stays listened to until the work queued meanwhile has run: whoever read it
    // once often listens to it again at once (opening a transcript does), and the service would
    // send it all again.
    dispatcher_.async([weak = weak_from_this(), path] {
        if (auto core = weak.lock())
            core->dropListen(path);
    });
}

// Checks again: a listen in between raised the count and keeps the line as it is. The entry is
// erased before listenBelow so listenedAbove no longer counts this path as cover, and the listens
// below go on the line before this one leaves it, with no gap for a change to fall into.
void ClientCore::dropListen(const DatabasePath& path)
{
    auto found = listens_.find(path);
    if (found == listens_.end() || found->second > 0 || !connection_)
        return;
    listens_.erase(found);
    // Forgetting the answer makes a later read or observer of this path wait for a fresh listen
    // instead of trusting data no longer kept current.
    answered_.erase(path);
    refused_.erase(path);
    if (!onLine_.erase(path))
        return;
    listenBelow(path);
    connection_->unlisten(path);
}

// Walks every ancestor up to and including the root. An entry at count 0, waiting for dropListen,
// still covers; a refused one does not.
bool ClientCore::listenedAbove(const DatabasePath& path) const
{
    for (DatabasePath above = path; !above.isRoot();) {
        above = above.parent();
        if (listens_.count(above) && !refused_.count(above))
            return true;
    }
    return false;
}

// Puts on the line each descendant in listens_ that is neither there already nor covered by a
// listen above it; used after a refusal and before a covering listen is dropped.
void ClientCore::listenBelow(const DatabasePath& path)
{
    for (auto below = listens_.upper_bound(path); below != listens_.end() && path.contains(below->first); ++below) {
        if (!onLine_.count(below->first) && !listenedAbove(below->first)) {
            connection_->listen(below->first);
            onLine_.insert(below->first);
        }
    }
}

// Offline, with the whole tree, or for ".info", the local view is all there is to know; otherwise
// a location is known once an answered listen covers it.
bool ClientCore::known(const DatabasePath& path) const
{
    if (!connected_ || wholeTree_ || path.isInfo())
        return true;
    return answered_.coversPath(path);
}

// Marks `path` answered, then releases everything waiting at or below it: observers that were
// shown something get one change from it to the current local view, the others their first report.
// Reads listening there are answered next, in the order they were made.
void ClientCore::answeredAt(const DatabasePath& path)
{
    answered_.insert(path);
    for (ObserverHandle handle : takeAtOrBelow(awaitingObservers_, path)) {
        // at() cannot miss: removeObserver and removeAllObservers call stopAwaiting before erasing
        // an observer.
        const auto& observer = observers_.at(handle);
        observer->awaitingValue = false;
        if (auto shown = std::exchange(observer->shown, std::nullopt)) {
            ObserverIndex::Concern whole{true, {}};
            reportChange(observer, *shown, local_.at(observer->path), whole);
        } else {
            reportInitial(observer);
        }
    }
    for (std::uint64_t id : takeAtOrBelow(listeningReads_, path)) {
        auto found = waitingReads_.find(id);
        WaitingRead read = std::move(found->second);
        waitingReads_.erase(found);
        answerRead(read);
    }
}

// An observer has at most one entry among those of its path; it is told apart by handle.
void ClientCore::stopAwaiting(const Observer& observer)
{
    if (!observer.awaitingValue)
        return;
    auto [first, last] = awaitingObservers_.equal_range(observer.path);
    for (auto it = first; it != last; ++it) {
        if (it->second == observer.handle) {
            awaitingObservers_.erase(it);
            return;
        }
    }
}

std::string ClientCore::pushId() { return pushIds_.next(options_.clock()); }

// Completions always run on a later dispatcher turn, never inside the call that failed.
void ClientCore::refuse(DatabaseCompletion completion, DatabaseError error)
{
    logWarning("database: refused: " + error.message);
    if (completion)
        dispatcher_.async([completion = std::move(completion), error = std::move(error)] { completion(error); });
}

// The write shows at once: local_ takes it, observers hear of it and its save is queued before it
// is sent. Offline it stays unsent until connected sends the queue in order; a keptByCaller write
// is left out of the queued-writes file.
void ClientCore::write(std::vector<DatabaseWrite> writes, DatabaseCompletion completion,
                       std::optional<std::vector<DatabaseWrite>> conditions, ConflictHandler conflict, bool keptByCaller)
{
    if (closed_)
        return refuse(std::move(completion), {DatabaseErrorCode::ClientClosed, "the database client is gone"});
    Pending pending{nextPending_++, std::move(writes), {}, std::move(completion), nullptr};
    pending.conditions = std::move(conditions);
    pending.conflict = std::move(conflict);
    pending.keptByCaller = keptByCaller;
    // local holds the writes with server timestamps estimated from the clock; writes keep the
    // placeholders for the service to resolve.
    pending.local = estimated(pending.writes);
    DatabaseValue before = local_;
    std::vector<DatabasePath> paths;
    for (const auto& write : pending.local) {
        local_ = local_.withValueAt(write.path, write.value);
        paths.push_back(write.path);
    }
    // The backend may adopt the local view when it holds exactly what this client showed
    // before the write: every earlier write sent, and no placeholder resolved differently.
    bool adoptable = connection_->adoptsViews() && unsent_ == 0 && !pending.conditions
        && std::all_of(pending.writes.begin(), pending.writes.end(),
                       [](const DatabaseWrite& w) { return !w.value.containsServerTimestamp(); });
    // Counted in pendingPaths_ so refresh and refuseWrite know where writes wait.
    index(pending.local, 1);
    addPending(std::move(pending));
    notify(before, local_, paths, false);
    scheduleSavePending();
    // pending_.back() is the entry just added; the views are passed only when adoptable.
    if (connected_)
        send(pending_.back(), adoptable ? &before : nullptr, adoptable ? &local_ : nullptr);
}

// The clock is read at most once, at the first placeholder, so every placeholder in a group gets
// the same time; -1 marks "not read yet". Writes without placeholders are taken as they are.
std::vector<DatabaseWrite> ClientCore::estimated(const std::vector<DatabaseWrite>& writes) const
{
    std::vector<DatabaseWrite> result;
    result.reserve(writes.size());
    std::int64_t now = -1;
    for (const auto& write : writes) {
        if (write.value.containsServerTimestamp()) {
            if (now < 0)
                now = options_.clock();
            result.push_back({write.path, write.value.resolvingServerTimestamps(now)});
        } else {
            result.push_back(write);
        }
    }
    return result;
}

// addPending, erasePending and setSent keep unsent_ equal to the number of queued entries not
// sent; changing `sent` or the queue any other way would mislead write's adoption test.
ClientCore::Pending& ClientCore::addPending(Pending pending)
{
    if (!pending.sent)
        ++unsent_;
    return pending_.emplace_back(std::move(pending));
}

ClientCore::PendingQueue::iterator ClientCore::erasePending(PendingQueue::iterator at)
{
    if (!at->sent)
        --unsent_;
    return pending_.erase(at);
}

void ClientCore::setSent(Pending& pending, bool sent)
{
    if (pending.sent == sent)
        return;
    pending.sent = sent;
    if (sent)
        --unsent_;
    else
        ++unsent_;
}

// The answer finds the entry by pending.id. A transaction sends its one write as a compare-and-set
// against the value its handler last saw; a conditional write carries its conditions; any other
// goes as a plain write, with the views when write passed them.
void ClientCore::send(Pending& pending, const DatabaseValue* base, const DatabaseValue* result)
{
    setSent(pending, true);
    if (pending.transaction)
        connection_->compareAndSet(pending.writes.front().path, pending.transaction->expected,
                                   pending.writes.front().value, pending.id);
    else if (pending.conditions)
        connection_->conditionalWrite(pending.writes, *pending.conditions, pending.id);
    else
        connection_->write(pending.writes, pending.id, base, result);
}

// A linear search in queue order; null once the entry was answered or refused.
ClientCore::Pending* ClientCore::findPending(std::uint64_t id)
{
    for (auto& pending : pending_)
        if (pending.id == id)
            return &pending;
    return nullptr;
}

// May be called from the connection's own thread: the message is moved into a task and reaches the
// core's state only on the dispatcher, and only if the core still lives.
void ClientCore::receive(ServerMessage message)
{
    dispatcher_.async([weak = weak_from_this(), message = std::move(message)]() mutable {
        if (auto core = weak.lock())
            core->applyServerMessage(std::move(message));
    });
}

// Handles one message on the dispatcher: the line up or down, a refused write or listen, or a new
// tree with its changed paths and possibly the answer to a queued write.
void ClientCore::applyServerMessage(ServerMessage message)
{
    if (closed_)
        return;
    if (message.kind == ServerMessage::Kind::Connected)
        return connected(message);
    if (message.kind == ServerMessage::Kind::Disconnected) {
        disconnected(message.error && message.error->code == DatabaseErrorCode::ServiceFull);
        if (message.error && message.error->code == DatabaseErrorCode::SignedOff) {
            // Told once, with the service's reason (possibly empty), to the observers of ".info/signed_off".
            DatabaseValue before = info_;
            // Set and cleared in the same turn: observers get the reason and then null, and one
            // registered later finds nothing.
            info_ = info_.withValueAt(infoSignedOffPath(), DatabaseValue(message.error->message));
            notify(before, info_, {infoSignedOffPath()}, true);
            before = info_;
            info_ = info_.withValueAt(infoSignedOffPath(), DatabaseValue());
            notify(before, info_, {infoSignedOffPath()}, true);
        }
        return;
    }
    // A refused write leaves the queue and its local changes are undone; an answer for an entry no
    // longer queued is ignored.
    if (message.error && message.answers) {
        auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const Pending& p) { return p.id == message.answers; });
        if (found == pending_.end())
            return;
        Pending refused = std::move(*found);
        erasePending(found);
        return refuseWrite(std::move(refused), std::move(*message.error));
    }
    if (message.error && message.listened) {
        logWarning("database: cannot listen at " + message.listened->toString() + ": " + message.error->message);
        // What lies below may still be readable on its own.
        if (listens_.count(*message.listened) && refused_.insert(*message.listened).second)
            listenBelow(*message.listened);
        // Answered all the same: observers and reads waiting there are released with the local
        // view instead of waiting forever.
        answeredAt(*message.listened);
        return;
    }
    // message.root is the service's whole tree as this client now knows it; only `paths` and the
    // answered entry's own paths are refreshed in local_.
    DatabaseValue before = local_;
    server_ = std::move(message.root);
    std::vector<DatabasePath> paths = std::move(message.changed);
    std::optional<Pending> done;
    Pending* conflicted = nullptr;
    // True when the message only brings this client's oldest write back as it was shown here.
    bool ownEcho = false;
    if (message.answers) {
        auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const Pending& p) { return p.id == message.answers; });
        // Three cases: a conditional write that met a conflict is refused whole, its conflict
        // handler (if any) taking the place of its completion and receiving what the service
        // found; a transaction that met a conflict goes back to unsent and its handler runs again
        // below; any other answer is a success.
        if (found != pending_.end() && message.conflict && !found->transaction) {
            // A conditional write found something else: nothing of it was applied.
            Pending refused = std::move(*found);
            erasePending(found);
            if (refused.conflict)
                refused.completion = [conflict = std::move(refused.conflict), found = std::move(message.found)](
                                         const DatabaseResult&) mutable { conflict(std::move(found)); };
            refuseWrite(std::move(refused), {DatabaseErrorCode::Conflict, "a condition of the write did not hold"});
        } else if (found != pending_.end() && message.conflict) {
            setSent(*found, false);
            conflicted = &*found;
        } else if (found != pending_.end()) {
            // The oldest entry whose changed paths are exactly its own, in order, each holding
            // what was shown: the value sent and shown are the same node, or the server's value
            // equals the estimate. Example: 5 written at "a" and echoed as 5 leaves local_ as it
            // is; a timestamp estimated as 1000 and stored as 1003 does not.
            ownEcho = found == pending_.begin() && paths.size() == found->writes.size();
            for (std::size_t i = 0; ownEcho && i < paths.size(); ++i)
                ownEcho = paths[i] == found->writes[i].path
                    && (found->writes[i].value.sameNode(found->local[i].value)
                        || server_.at(paths[i]) == found->local[i].value);
            // A success leaves the queue; its paths join `paths`, because the service's value
            // there can differ from what was shown.
            done = std::move(*found);
            erasePending(found);
            index(done->local, -1);
            for (const auto& write : done->local)
                paths.push_back(write.path);
        }
    }
    // The local view is the server's tree with the pending writes on top: with none left, it is
    // the server's tree itself; after the echo of the oldest write it is unchanged.
    if (pending_.empty()) {
        local_ = server_;
    } else if (!ownEcho) {
        // Each path takes the server's value, or is recomputed from it where writes still wait.
        for (const auto& path : paths)
            refresh(path);
    }
    notify(before, local_, paths, false);
    // After notify, so observers released here start from the updated view.
    if (message.listened)
        answeredAt(*message.listened);
    scheduleCacheSave();
    // The transaction's entry stays queued, unsent, under the same identifier; runHandler replaces
    // its write and sends it again.
    if (conflicted)
        return runHandler(conflicted->id, conflicted->transaction, conflicted->writes.front().path,
                          std::move(message.current));
    if (!done)
        return;
    // Only a finished write changes the queue; a mere tree update needs no save.
    scheduleSavePending();
    if (done->completion)
        dispatcher_.async([completion = std::move(done->completion)] { completion(std::nullopt); });
    // The transaction's snapshot is the server's value at its path, the outcome the service kept.
    if (done->transaction && done->transaction->completion) {
        const DatabasePath& path = done->writes.front().path;
        dispatcher_.async([completion = done->transaction->completion, snapshot = DataSnapshot(path.key(), server_.at(path))] {
            completion(std::nullopt, true, snapshot);
        });
    }
}

// The handler first runs on a later dispatcher turn, with the local view at `path`, so it also
// sees this client's queued writes.
void ClientCore::runTransaction(DatabasePath path, TransactionHandler handler, TransactionCompletion completion)
{
    if (closed_) {
        if (completion)
            dispatcher_.async([completion] {
                completion(DatabaseError{DatabaseErrorCode::ClientClosed, "the database client is gone"}, false, {});
            });
        return;
    }
    auto transaction = std::make_shared<Transaction>(Transaction{std::move(handler), std::move(completion), {}});
    dispatcher_.async([weak = weak_from_this(), path = std::move(path), transaction] {
        if (auto core = weak.lock())
            core->runHandler(0, transaction, path, core->local_.at(path));
    });
}

// expected is set before the handler runs, so the compare-and-set checks the very value it saw. A
// handler returning nothing aborts, and a result failing checkWrite is refused; either way an
// entry queued by an earlier run is removed and its path recomputed, and the completion gets
// committed false with the value the handler saw.
void ClientCore::runHandler(std::uint64_t id, std::shared_ptr<Transaction> transaction, DatabasePath path,
                            DatabaseValue current)
{
    if (closed_)
        return;
    transaction->expected = current;
    std::optional<DatabaseValue> result = transaction->handler(current);
    DatabaseResult error = result ? checkWrite(path, *result) : std::nullopt;
    auto found = std::find_if(pending_.begin(), pending_.end(), [id](const Pending& p) { return p.id == id; });
    if (!result || error) {
        if (found != pending_.end()) {
            DatabaseValue before = local_;
            index(found->local, -1);
            erasePending(found);
            recomputeAt(path);
            notify(before, local_, {path}, false);
        }
        if (error)
            logWarning("database: refused: " + error->message);
        if (transaction->completion)
            dispatcher_.async([completion = transaction->completion, error, snapshot = DataSnapshot(path.key(), current)] {
                completion(error, false, snapshot);
            });
        return;
    }
    // When no entry with `id` is queued, as on a first run, a new one is added with no writes yet.
    if (found == pending_.end()) {
        addPending(Pending{nextPending_++, {}, {}, {}, transaction});
        found = std::prev(pending_.end());
    }
    // The entry's old write is uncounted and replaced; only `path` is recomputed, since a
    // transaction writes there alone.
    index(found->local, -1);
    found->writes = {DatabaseWrite{path, *result}};
    found->local = estimated(found->writes);
    index(found->local, 1);
    DatabaseValue before = local_;
    recomputeAt(path);
    notify(before, local_, {path}, false);
    if (connected_)
        send(*found);
}

// Precondition: the entry is already out of pending_. Uncounting first keeps overlapsPending from
// seeing the refused writes themselves.
void ClientCore::refuseWrite(Pending pending, DatabaseError error)
{
    DatabaseValue before = local_;
    index(pending.local, -1);
    std::vector<DatabasePath> paths;
    for (const auto& write : pending.local) {
        paths.push_back(write.path);
        // Where no other write waits, the server's value stands: a refusal among thousands of
        // writes waiting elsewhere costs its own paths only.
        if (overlapsPending(write.path))
            recomputeAt(write.path);
        else
            local_ = local_.withValueAt(write.path, server_.at(write.path));
    }
    notify(before, local_, paths, false);
    scheduleSavePending();
    logWarning("database: the service refused a write: " + error.message);
    if (pending.completion)
        dispatcher_.async([completion = std::move(pending.completion), error] { completion(error); });
    if (pending.transaction && pending.transaction->completion) {
        DataSnapshot snapshot(pending.writes.front().path.key(), server_.at(pending.writes.front().path));
        dispatcher_.async([completion = pending.transaction->completion, error, snapshot] {
            completion(error, false, snapshot);
        });
    }
}

// Only entries held for another account survive. unsent_ restarts at zero and addPending counts
// the kept ones again; every other entry is refused with `error`, and offline onDisconnect
// registrations fail with it too.
void ClientCore::dropQueuedWrites(const DatabaseError& error)
{
    // Out of the queue before any is refused: a refusal recomputes its paths from what still waits.
    PendingQueue held;
    std::vector<Pending> dropped;
    for (Pending& pending : std::exchange(pending_, {})) {
        if (pending.heldFor.empty())
            dropped.push_back(std::move(pending));
        else
            held.push_back(std::move(pending));
    }
    unsent_ = 0;
    for (Pending& pending : held)
        addPending(std::move(pending));
    for (Pending& pending : dropped)
        refuseWrite(std::move(pending), error);
    for (Pending& pending : std::exchange(pendingOnDisconnect_, {}))
        if (pending.completion)
            dispatcher_.async([completion = std::move(pending.completion), error] { completion(error); });
}

// Offline, the registration waits in pendingOnDisconnect_ for connected to send it; online it goes
// out with identifier 0 and the completion reports success at once.
void ClientCore::onDisconnect(DatabaseWrite write, DatabaseCompletion completion)
{
    if (closed_)
        return refuse(std::move(completion), {DatabaseErrorCode::ClientClosed, "the database client is gone"});
    if (!connected_) {
        pendingOnDisconnect_.push_back(Pending{0, {std::move(write)}, {}, std::move(completion), nullptr});
        return;
    }
    connection_->onDisconnect(write, 0);
    if (completion)
        dispatcher_.async([completion = std::move(completion)] { completion(std::nullopt); });
}

// When local_ and server_ are the same node there is nothing to layer; otherwise a path at, under
// or above a waiting write is recomputed, and any other simply takes the server's value.
void ClientCore::refresh(const DatabasePath& path)
{
    if (local_.sameNode(server_))
        return;
    if (overlapsPending(path))
        recomputeAt(path);
    else
        local_ = local_.withValueAt(path, server_.at(path));
}

// pendingPaths_ counts, per path text, the local writes waiting exactly there; an entry reaching
// zero is erased, so an empty map means nothing waits.
void ClientCore::index(const std::vector<DatabaseWrite>& writes, int delta)
{
    for (const auto& write : writes) {
        std::string key = write.path.toString();
        auto found = pendingPaths_.find(key);
        if (found == pendingPaths_.end())
            pendingPaths_.emplace(std::move(key), delta);
        else if ((found->second += delta) == 0)
            pendingPaths_.erase(found);
    }
}

// True when a waiting write is at `path`, above it or below it. Ancestors are found by cutting the
// text at each '/': for a path written "a/b/c", "a", "a/b" and "a/b/c" are looked up. Descendants
// begin with the text plus '/' and in the map's string order sit from lower_bound of that prefix
// on, so one look suffices.
bool ClientCore::overlapsPending(const DatabasePath& path) const
{
    if (pendingPaths_.empty())
        return false;
    if (path.isRoot())
        return true;
    std::string text = path.toString();
    std::string_view view = text;
    if (pendingPaths_.count(std::string_view()))
        return true;  // a pending write of the root
    for (std::size_t end = 0; end != std::string_view::npos;) {
        end = view.find('/', end + 1);
        if (pendingPaths_.count(view.substr(0, end)))
            return true;
    }
    text += '/';
    auto below = pendingPaths_.lower_bound(text);
    return below != pendingPaths_.end() && below->first.compare(0, text.size(), text) == 0;
}

// Starts from the server's value and replays every waiting write in queue order, so later writes
// win: one at or above `path` replaces the value with its part at `path`, one below is set into
// it. Example: server a = {x: 1} and queue [a/x = 2, a = {y: 3}] give {y: 3}; reversed, {y: 3, x:
// 2}.
void ClientCore::recomputeAt(const DatabasePath& path)
{
    DatabaseValue value = server_.at(path);
    for (const auto& pending : pending_) {
        for (const auto& write : pending.local) {
            if (write.path.contains(path))
                value = write.value.at(write.path.relative(path));
            else if (path.contains(write.path))
                value = value.withValueAt(path.relative(write.path), write.value);
        }
    }
    local_ = local_.withValueAt(path, value);
}

// The full form of the same rule, used when the whole server tree changed or writes left the
// middle of the queue.
void ClientCore::rebuildLocalView()
{
    local_ = server_;
    for (const auto& pending : pending_)
        for (const auto& write : pending.local)
            local_ = local_.withValueAt(write.path, write.value);
}

// Both flags are written together; observers hear only when either actually changed.
void ClientCore::setInfoConnected(bool connected, bool serviceFull)
{
    DatabaseValue before = info_;
    info_ = info_.withValueAt(infoConnectedPath(), DatabaseValue(connected))
                .withValueAt(infoServiceFullPath(), DatabaseValue(serviceFull));
    if (info_ != before)
        notify(before, info_, {infoConnectedPath(), infoServiceFullPath()}, true);
}

// Each observer concerned by a changed path is told the difference at its own location; ".info"
// observers only on info passes, data observers only on the others, parked ones not at all.
void ClientCore::notify(const DatabaseValue& before, const DatabaseValue& after, const std::vector<DatabasePath>& paths,
                        bool info)
{
    for (auto& [handle, concern] : observerIndex_.concerned(paths)) {
        const auto& observer = observers_.at(handle);
        const DatabasePath& path = observer->path;
        if (path.isInfo() != info || observer->awaitingValue)
            continue;
        reportChange(observer, before.at(path), after.at(path), concern);
    }
}

// A shared node means no change. A value observer is told of any deep difference, with the changed
// child keys unless the concern is whole; a child-added observer gets each child that went from
// null to a value, any other event each child that went from a value to null, with its old value.
void ClientCore::reportChange(const std::shared_ptr<Observer>& observer, const DatabaseValue& old,
                              const DatabaseValue& now, ObserverIndex::Concern& concern)
{
    if (old.sameNode(now))
        return;
    const DatabasePath& path = observer->path;
    if (observer->event == DatabaseEvent::Value) {
        if (old == now)
            return;
        DataSnapshot snapshot(path.key(), now);
        if (!concern.whole) {
            std::vector<std::string> keys = concern.keys;
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            snapshot.setChangedChildren(std::move(keys));
        }
        deliver(observer, std::move(snapshot));
        return;
    }
    bool added = observer->event == DatabaseEvent::ChildAdded;
    auto report = [&](const std::string& key, const DatabaseValue& was, const DatabaseValue& is) {
        if (added && was.isNull() && !is.isNull())
            deliver(observer, DataSnapshot(key, is));
        else if (!added && !was.isNull() && is.isNull())
            deliver(observer, DataSnapshot(key, was));
    };
    if (concern.whole) {
        auto a = old.children().begin(), aEnd = old.children().end();
        auto b = now.children().begin(), bEnd = now.children().end();
        while (a != aEnd || b != bEnd) {
            // A merge of both children lists, relying on children() listing keys in compareKeys
            // order: a key only before was removed, a key only after was added, a shared key is
            // skipped.
            int order = a == aEnd ? 1 : (b == bEnd ? -1 : compareKeys((*a).key, (*b).key));
            if (order < 0) {
                report((*a).key, (*a).value, {});
                ++a;
            } else if (order > 0) {
                report((*b).key, {}, (*b).value);
                ++b;
            } else {
                ++a;
                ++b;
            }
        }
        return;
    }
    // Otherwise only the concerned keys are compared, sorted in compareKeys order and deduplicated
    // so each is reported once.
    auto& keys = concern.keys;
    std::sort(keys.begin(), keys.end(), [](const std::string& x, const std::string& y) { return compareKeys(x, y) < 0; });
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const auto& key : keys)
        report(key, old.child(key), now.child(key));
}

// Callbacks never run inline; `alive` is checked when the task runs, so removing an observer
// silences deliveries already queued.
void ClientCore::deliver(const std::shared_ptr<Observer>& observer, DataSnapshot snapshot)
{
    dispatcher_.async([observer, snapshot = std::move(snapshot)] {
        if (observer->alive)
            observer->callback(snapshot);
    });
}

// The first report: a value observer gets its whole value, a child-added observer one snapshot per
// existing child, any other event nothing.
void ClientCore::reportInitial(const std::shared_ptr<Observer>& observer)
{
    DatabaseValue value = viewFor(observer->path).at(observer->path);
    if (observer->event == DatabaseEvent::Value)
        deliver(observer, DataSnapshot(observer->path.key(), value));
    else if (observer->event == DatabaseEvent::ChildAdded)
        for (auto entry : value.children())
            deliver(observer, DataSnapshot(entry.key, entry.value));
}

// Returns 0, registering nothing, after close, without a callback or when checkRead refuses the
// path. The listen is taken before the known test, and an unanswered location parks the observer
// until answeredAt; observed paths enter the disk cache, hence the save.
ObserverHandle ClientCore::observe(const DatabasePath& path, DatabaseEvent event, SnapshotCallback callback)
{
    if (closed_ || !callback)
        return 0;
    if (auto error = checkRead(path)) {
        logWarning("database: cannot observe: " + error->message);
        return 0;
    }
    ObserverHandle handle = nextObserverHandle++;
    auto observer = std::make_shared<Observer>(Observer{handle, path, event, std::move(callback), true, false, std::nullopt});
    observers_[handle] = observer;
    observerIndex_.add(path, handle);
    listen(path);
    if (known(path)) {
        reportInitial(observer);
    } else {
        observer->awaitingValue = true;
        awaitingObservers_.emplace(path, handle);
    }
    if (!path.isInfo())
        scheduleCacheSave();
    return handle;
}

// A read checkRead refuses is still answered, with null. While a line is wanted but not up, the
// read waits unlistened until connected starts its listen or goOffline answers it; an unanswered
// location listens and waits for answeredAt; anything else is answered now.
void ClientCore::readOnce(const DatabasePath& path, SnapshotCallback callback)
{
    if (closed_ || !callback)
        return;
    DataSnapshot snapshot(path.key(), DatabaseValue());
    if (auto error = checkRead(path)) {
        logWarning("database: cannot read: " + error->message);
    } else if (wantOnline_ && !connected_ && !path.isInfo()) {
        waitingReads_.emplace(nextWaitingRead_++, WaitingRead{path, std::move(callback), false});
        return;
    } else if (!known(path)) {
        const std::uint64_t id = nextWaitingRead_++;
        waitingReads_.emplace(id, WaitingRead{path, std::move(callback), true});
        listeningReads_.emplace(path, id);
        listen(path);
        return;
    } else {
        snapshot = DataSnapshot(path.key(), viewFor(path).at(path));
    }
    deliverRead(std::move(callback), std::move(snapshot));
}

void ClientCore::answerWaitingReads()
{
    // Cleared first, since every read leaves waitingReads_ at once and each is answered from the
    // local view as it stands.
    listeningReads_.clear();
    for (auto& [id, read] : std::exchange(waitingReads_, {}))
        answerRead(read);
}

void ClientCore::answerRead(WaitingRead& read)
{
    deliverRead(std::move(read.callback), DataSnapshot(read.path.key(), local_.at(read.path)));
    // After the answer, so that a reader listening again from it keeps the line as it is.
    if (read.listening)
        unlisten(read.path);
}

// Dropped unanswered when the core is gone or closed by the time the task runs.
void ClientCore::deliverRead(SnapshotCallback callback, DataSnapshot snapshot)
{
    dispatcher_.async([weak = weak_from_this(), callback = std::move(callback), snapshot = std::move(snapshot)] {
        const auto core = weak.lock();
        if (core && !core->closed_)
            callback(snapshot);
    });
}

// Undoes observe in reverse: silenced, unparked, unindexed and its listen released; an unknown
// handle does nothing.
void ClientCore::removeObserver(ObserverHandle handle)
{
    auto found = observers_.find(handle);
    if (found == observers_.end())
        return;
    found->second->alive = false;
    stopAwaiting(*found->second);
    observerIndex_.remove(found->second->path, handle);
    unlisten(found->second->path);
    observers_.erase(found);
}

// One unlisten per observer removed, balancing the listen each made in observe.
void ClientCore::removeAllObservers(const DatabasePath& path)
{
    for (ObserverHandle handle : observerIndex_.takeAt(path)) {
        auto found = observers_.find(handle);
        found->second->alive = false;
        stopAwaiting(*found->second);
        unlisten(path);
        observers_.erase(found);
    }
}

// Paths are gathered first, because removeAllObservers erases from observers_. Kept-synced
// locations at or below `path` lose their listen too.
void ClientCore::removeAllObserversBelow(const DatabasePath& path)
{
    std::set<DatabasePath> observed;
    for (const auto& [handle, observer] : observers_)
        if (path.contains(observer->path))
            observed.insert(observer->path);
    for (const DatabasePath& at : observed)
        removeAllObservers(at);
    for (auto kept = keptSynced_.begin(); kept != keptSynced_.end();) {
        if (!path.contains(*kept)) {
            ++kept;
            continue;
        }
        unlisten(*kept);
        kept = keptSynced_.erase(kept);
    }
    scheduleCacheSave();
}

// keptSynced_ decides which subtrees saveCache keeps first; keeping a path also holds a listen on
// it, released when it stops being kept.
void ClientCore::keepSynced(const DatabasePath& path, bool keep)
{
    if (keep) {
        keptSynced_.insert(path);
        listen(path);
    } else if (auto found = keptSynced_.find(path); found != keptSynced_.end()) {
        keptSynced_.erase(found);
        unlisten(path);
    }
    scheduleCacheSave();
}

// Without a folder nothing is read. The cache becomes server_, not local_; queued writes come from
// their own file and are laid on top by rebuildLocalView. A file readFile yields nothing for is
// skipped.
void ClientCore::loadPersisted()
{
    if (options_.persistenceFolder.empty())
        return;
    // A file that cannot be read is kept aside, never overwritten by the next save.
    auto keepDamaged = [](const std::filesystem::path& path, const char* what) {
        std::string error;
        auto aside = setDamagedFileAside(path, error);
        logWarning(std::string("database: ") + what + (aside.empty() ? "; " + error : "; kept as " + aside.string()));
    };
    auto cachePath = options_.persistenceFolder / kCacheName;
    if (auto bytes = readFile(cachePath)) {
        if (auto cache = decodeValue(*bytes))
            server_ = *cache;
        else
            keepDamaged(cachePath, "the disk cache cannot be read; starting without it");
    }
    auto pendingPath = options_.persistenceFolder / kPendingName;
    if (auto bytes = readFile(pendingPath)) {
        if (const int damaged = loadPending(*bytes))
            keepDamaged(pendingPath, (std::to_string(damaged) + " queued write(s) on disk cannot be read and are dropped").c_str());
    }
    rebuildLocalView();
}

int ClientCore::loadPending(std::string_view text)
{
    // One group of writes per line: a damaged line loses that group alone. An account line says
    // whose the writes after it are; they wait for that account to sign in.
    int damaged = 0;
    std::string owner;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; it is taken whole.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        // Writes before any account line keep owner empty and may be sent under whichever account
        // is signed in; those after one stay held until setAccount for that uid releases them.
        if (auto account = accountOfLine(line)) {
            owner = std::move(*account);
            continue;
        }
        auto group = decodeValue(line);
        auto writes = group ? writesFromValue(*group) : std::nullopt;
        if (!writes || writes->empty()) {
            ++damaged;
            continue;
        }
        Pending pending{nextPending_++, std::move(*writes), {}, {}, nullptr};
        pending.local = estimated(pending.writes);
        pending.heldFor = owner;
        index(pending.local, 1);
        addPending(std::move(pending));
    }
    return damaged;
}

// Releases the writes held for `uid`, then moves each other owner's writes into that owner's
// set-aside file, after what the file already holds. Returns the first file error, or empty.
std::string ClientCore::setAsideOthers(const std::string& uid)
{
    std::set<std::string> owners;
    for (Pending& pending : pending_) {
        if (pending.heldFor == uid)
            pending.heldFor.clear();
        else if (!pending.heldFor.empty())
            owners.insert(pending.heldFor);
    }
    std::string failure;
    DatabaseValue before = local_;
    std::vector<DatabasePath> paths;
    for (const std::string& owner : owners) {
        // Another account's writes: kept for its own next sign-in here, never sent under this
        // one. They leave the queue only once their file holds them: until then they stay held,
        // and in the file of queued writes under their account, to be set aside at a later sign-in.
        const std::filesystem::path file = setAsideFile(options_.persistenceFolder, owner);
        std::string text = readFile(file).value_or(std::string());
        for (const Pending& pending : pending_) {
            if (pending.heldFor != owner)
                continue;
            encodeWrites(pending.writes, text);
            text += '\n';
        }
        if (std::string error = replaceFile(file, text); !error.empty()) {
            logWarning("database: cannot keep another account's queued writes aside: " + error);
            if (failure.empty())
                failure = error;
            continue;
        }
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->heldFor != owner) {
                ++it;
                continue;
            }
            index(it->local, -1);
            for (const auto& write : it->local)
                paths.push_back(write.path);
            it = erasePending(it);
        }
    }
    // Writes left the middle of the queue, so the view is rebuilt whole rather than patched.
    if (!paths.empty()) {
        rebuildLocalView();
        notify(before, local_, paths, false);
    }
    return failure;
}

// A change of account matters only with a folder. An empty uid signs out and moves nothing;
// otherwise other accounts' writes are set aside, this account's set-aside writes rejoin the end
// of the queue, and unheld writes are sent.
std::string ClientCore::setAccount(const std::string& uid)
{
    if (uid == account_ || options_.persistenceFolder.empty())
        return {};
    account_ = uid;
    if (uid.empty())
        return {};
    std::string failure = setAsideOthers(uid);
    // What was set aside for this account earlier goes out under it now.
    const std::filesystem::path aside = setAsideFile(options_.persistenceFolder, uid);
    if (auto bytes = readFile(aside)) {
        DatabaseValue before = local_;
        const std::size_t first = pending_.size();
        if (const int damaged = loadPending(*bytes))
            logWarning("database: " + std::to_string(damaged) + " queued write(s) set aside cannot be read and are dropped");
        std::vector<DatabasePath> paths;
        for (std::size_t i = first; i < pending_.size(); ++i)
            for (const auto& write : pending_[i].local) {
                // The loaded writes are last in the queue, so laying them on top equals a rebuild.
                local_ = local_.withValueAt(write.path, write.value);
                paths.push_back(write.path);
            }
        notify(before, local_, paths, false);
        // What the file set aside held is in the file of queued writes before the file goes.
        pendingSaveScheduled_ = false;
        savePending();
        pendingFile_->flush();
        std::error_code ignored;
        std::filesystem::remove(aside, ignored);
    }
    // Saved in every case: holds were released and the account lines changed.
    pendingSaveScheduled_ = false;
    savePending();
    if (connected_)
        for (auto& pending : pending_)
            if (!pending.sent && pending.heldFor.empty())
                send(pending);
    return failure;
}

// Removes every entry of the folder except other accounts' set-aside files, and except the
// queued-writes file when any account line in it names another uid. The folder itself goes only if
// that left it empty; removing a non-empty folder fails and the error is ignored.
void ClientCore::removeAccountFiles(const std::filesystem::path& folder, const std::string& uid)
{
    std::error_code error;
    const std::string own = setAsideFile(folder, uid).filename().string();
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Other accounts' writes: those set aside for them, and those the file of queued writes
        // still holds under their account line when they could not be set aside.
        if (name.rfind(kSetAsidePrefix, 0) == 0 && name != own)
            continue;
        if (name == kPendingName) {
            const std::string text = readFile(entry->path()).value_or(std::string());
            bool others = false;
            // Looks at every line for an account line; a last line without newline ends the scan
            // at the text's end.
            for (std::size_t at = 0; !others && at < text.size();) {
                const std::size_t end = std::min(text.find('\n', at), text.size());
                const auto account = accountOfLine(std::string_view(text).substr(at, end - at));
                others = account && *account != uid;
                at = end + 1;
            }
            if (others)
                continue;
        }
        std::error_code ignored;
        std::filesystem::remove_all(entry->path(), ignored);
    }
    std::error_code ignored;
    std::filesystem::remove(folder, ignored);  // only when nothing of another account stays in it
}

void ClientCore::scheduleSavePending()
{
    if (options_.persistenceFolder.empty() || pendingSaveScheduled_ || closed_)
        return;
    // Once for all the writes and answers of this turn, however many, in the task queued right
    // after them, to the file's own thread: the window never waits for the disk, and a write is
    // on disk within moments, before a kill can meet it unnoticed.
    pendingSaveScheduled_ = true;
    // The exchange makes the task a no-op when close or setAccount already saved and cleared the
    // flag.
    dispatcher_.async([weak = weak_from_this()] {
        auto core = weak.lock();
        if (core && std::exchange(core->pendingSaveScheduled_, false))
            core->savePending();
    });
}

// Writes the whole queue each time, as shared lines, with an account line whenever the owner
// changes. Example: queue [held u1, held u1, not held] with account_ "u2" gives: account u1,
// write, write, account u2, write.
void ClientCore::savePending()
{
    if (!pendingFile_)
        return;
    QueuedWritesFile::Lines lines;
    lines.reserve(pending_.size() + 1);
    // Each account's writes follow a line naming it; those made with no account signed in go
    // with the ones before them.
    std::string_view owner;
    for (auto& pending : pending_) {
        // A handler cannot be stored: it runs again only in this session. A write its caller keeps
        // is sent again by its caller, under its own rule, and by it alone.
        if (pending.transaction || pending.keptByCaller)
            continue;
        if (const std::string& made = pending.heldFor.empty() ? account_ : pending.heldFor; !made.empty() && made != owner) {
            owner = made;
            lines.push_back(std::make_shared<const std::string>(accountLine(made)));
        }
        // Encoded once: a write waiting through many saves costs its share of the line alone.
        if (!pending.line) {
            std::string line;
            encodeWrites(pending.writes, line);
            line += '\n';
            pending.line = std::make_shared<const std::string>(std::move(line));
        }
        lines.push_back(pending.line);
    }
    pendingFile_->write(std::move(lines));
}

// One timer for a burst: changes while a save is scheduled join it, and it runs one second after
// the first of them.
void ClientCore::scheduleCacheSave()
{
    if (options_.persistenceFolder.empty() || cacheSaveScheduled_ || closed_)
        return;
    cacheSaveScheduled_ = true;
    dispatcher_.after(kCacheSaveDelay, [weak = weak_from_this()] {
        if (auto core = weak.lock()) {
            core->cacheSaveScheduled_ = false;
            if (!core->closed_)
                core->saveCache();
        }
    });
}

// Built from server_ alone, never from local_: queued writes have their own file.
void ClientCore::saveCache()
{
    if (options_.persistenceFolder.empty())
        return;
    std::vector<DatabasePath> kept(keptSynced_.begin(), keptSynced_.end());
    std::vector<DatabasePath> observed;
    for (const auto& [handle, observer] : observers_)
        if (!observer->path.isInfo())
            observed.push_back(observer->path);
    auto build = [&](bool withObserved) {
        DatabaseValue cache;
        for (const auto& path : kept)
            cache = cache.withValueAt(path, server_.at(path));
        if (withObserved)
            for (const auto& path : observed)
                cache = cache.withValueAt(path, server_.at(path));
        return encodeValue(cache);
    };
    // Kept-synced subtrees go first: when everything does not fit, observed ones are dropped.
    std::string text = build(true);
    // Over the limit, observed subtrees are dropped; still over, an empty cache replaces the file
    // so an older one is not loaded next start.
    if (text.size() > options_.cacheSizeBytes)
        text = build(false);
    if (text.size() > options_.cacheSizeBytes) {
        logWarning("database: the kept-synced data exceed the disk cache size; not cached");
        text = "null";
    }
    std::string error = replaceFile(options_.persistenceFolder / kCacheName, text);
    if (!error.empty())
        logWarning("database: cannot store the disk cache: " + error);
}

}  // namespace qv::rtdb_detail
