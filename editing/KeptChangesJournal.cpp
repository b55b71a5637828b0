/*
 * Keeps each account's unstored transcript changes in a journal file that a thread of its own
 * writes. Public calls only queue an Operation under the mutex and count it in `queued`; each
 * round, run takes the whole queue, folds every operation into its account's in-memory state (live
 * keys, their order, encoded lines not yet written), then persist writes each touched account
 * once, either appending the new lines under a flock or removing or rewriting the file after
 * taking in lines another program added. Hashes of the lines this program read or wrote tell those
 * apart; `done` and `written` let flush and the destructor wait.
 */
#include "editing/KeptChangesJournal.h"

#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Log.h"
#include "platform/rtdb/ValueJson.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A kept key: {"path":…,"key":…,"value":…} with the record as seen before it, "seen" (or "absent"
// when there was none; neither when it is unknown); a null value removes the key.
// A kept key also names its command, "command". A stored key: {"path":…,"key":…,"stored":true}.
// Later lines of a key stand over earlier ones.
constexpr const char* kPath = "path";
constexpr const char* kKey = "key";
constexpr const char* kValue = "value";
constexpr const char* kSeen = "seen";
constexpr const char* kAbsent = "absent";
constexpr const char* kStored = "stored";
constexpr const char* kCommand = "command";

// The file is written anew once it holds this many lines more than twice its live keys.
constexpr std::size_t kSpareLines = 1024;

// A stored line holds only path, key and stored; a kept line leaves out value when it is null and
// command when empty, and writes seen as absent:true for a null, as seen for any other value, and
// neither when unknown. Each line ends with the newline parseLines splits on.
void encodeLine(const KeptChangesJournal::Change& change, bool stored, std::string& out)
{
    std::vector<qv::DatabaseValue::Entry> line{{kPath, qv::DatabaseValue(change.path)}, {kKey, qv::DatabaseValue(change.key)}};
    if (stored) {
        line.emplace_back(kStored, true);
    } else {
        if (!change.value.isNull())
            line.emplace_back(kValue, change.value);
        if (change.seen && change.seen->isNull())
            line.emplace_back(kAbsent, true);
        else if (change.seen)
            line.emplace_back(kSeen, *change.seen);
        if (!change.command.empty())
            line.emplace_back(kCommand, qv::DatabaseValue(change.command));
    }
    qv::encodeValue(qv::DatabaseValue::map(std::move(line)), out);
    out += '\n';
}

// Hands each line of `text` that can be read to `take`; the others are added to `unreadable`.
// Returns the number of lines read; `complete` says whether the last one ended with its newline.
template <typename Take>
std::size_t parseLines(std::string_view text, Take take, std::string& unreadable, std::size_t& bad, bool& complete)
{
    // Text that is empty or ends with a newline is complete; in "a\nb" the fragment "b" is still
    // parsed and taken if it decodes, and complete is false.
    std::size_t lines = 0;
    complete = text.empty() || text.back() == '\n';
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (raw.empty())
            continue;
        const std::optional<qv::DatabaseValue> line = qv::decodeValue(raw);
        // A line must decode and carry a string path and key; any other is kept verbatim with its
        // newline for setting aside, and `bad` is added to, not reset.
        if (!line || !line->child(kPath).isString() || !line->child(kKey).isString()) {
            unreadable.append(raw);
            unreadable += '\n';
            ++bad;
            continue;
        }
        // Lines carry no sequence, so a change read back has 0.
        KeptChangesJournal::Change change{line->child(kPath).toString(), line->child(kKey).toString(), line->child(kValue), {}, {}, 0};
        // absent is checked first, so a line with both reads as absent.
        if (line->child(kAbsent).toBool())
            change.seen = qv::DatabaseValue();
        else if (line->hasChild(kSeen))
            change.seen = line->child(kSeen);
        change.command = line->child(kCommand).toString();
        take(std::move(change), line->child(kStored).toBool(), raw);
        ++lines;
    }
    return lines;
}

// Writes `text` to a new file beside `file`, named after it with ".damaged" (then "-2", "-3"…),
// never over an earlier one.
std::string setLinesAside(const std::filesystem::path& file, const std::string& text)
{
    for (int number = 1; number < 1000; ++number) {
        const std::string name = file.string() + ".damaged" + (number == 1 ? std::string() : "-" + std::to_string(number));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return std::strerror(errno);
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t wrote = ::write(fd, rest.data(), rest.size());
            if (wrote < 0 && errno == EINTR)
                continue;
            // A write of nothing, or any error but EINTR, stops the loop; the result counts as
            // whole only when every byte went out and fsync succeeded.
            if (wrote <= 0)
                break;
            rest.remove_prefix(static_cast<std::size_t>(wrote));
        }
        const bool whole = rest.empty() && ::fsync(fd) == 0;
        ::close(fd);
        return whole ? std::string() : std::string("cannot write ") + name;
    }
    return "no free name beside " + file.string();
}

std::size_t lineHash(std::string_view line) { return std::hash<std::string_view>()(line); }

// Opens `file` with `flags` and locks it (LOCK_EX), as the file at that path once locked: one
// replaced or removed while the lock was awaited is opened again. -1 with errno set on failure.
int openLocked(const std::filesystem::path& file, int flags)
{
    // Once locked, the descriptor must still name the file at the path (same inode and device); a
    // rewrite renames a new file over it and a removal unlinks it, so a lock awaited meanwhile may
    // sit on a file no longer there, and the loop opens the path again, returning -1 if it is
    // gone.
    for (;;) {
        const int fd = ::open(file.c_str(), flags | O_CLOEXEC);
        if (fd < 0)
            return -1;
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat held {}, named {};
        if (locked == 0 && ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        const int error = errno;
        ::close(fd);
        // A failed lock ends the attempt; a file that changed under the lock is only retried.
        if (locked != 0) {
            errno = error;
            return -1;
        }
    }
}

// Appends `text` to the file whole and flushes it, or cuts it back to what it held.
std::string append(const std::filesystem::path& file, std::string_view text)
{
    // Taken under the same lock as a rewrite or removal, so an append never lands in a file being
    // replaced.
    const int fd = openLocked(file, O_RDWR | O_APPEND);
    if (fd < 0)
        return std::strerror(errno);
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        const std::string error = std::strerror(errno);
        ::close(fd);
        return error;
    }
    std::string error;
    while (!text.empty()) {
        const ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            error = wrote < 0 ? std::strerror(errno) : "nothing written";
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (error.empty() && ::fdatasync(fd) != 0)
        error = std::strerror(errno);
    // Any failure truncates to the size before: with 1000 bytes in the file and 300 of a 500-byte
    // round written before an error, the file is cut back to 1000 bytes.
    if (!error.empty() && ::ftruncate(fd, before.st_size) != 0)
        qv::logError("kept transcript changes: a part-written round cannot be cut off again: " + std::string(std::strerror(errno)));
    ::close(fd);
    return error;
}

}  // namespace

// The thread's lambda holds its own copy of the shared State, so the State lives as long as either
// the journal or the thread.
KeptChangesJournal::KeptChangesJournal(std::filesystem::path folder) : state_(std::make_shared<State>())
{
    state_->folder = std::move(folder);
    thread_ = std::thread([state = state_] { run(*state); });
}

// Setting stopping does not drop work: run keeps taking rounds until the queue is empty and only
// then sets finished.
KeptChangesJournal::~KeptChangesJournal()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    bool finished = false;
    {
        std::unique_lock lock(state_->mutex);
        finished = state_->written.wait_for(lock, kEndWait, [&] { return state_->finished; });
    }
    if (finished) {
        thread_.join();
        return;
    }
    // The disk does not answer: the thread keeps its own state and ends with the program, telling
    // no one, since whoever it would tell may be gone.
    {
        std::lock_guard lock(state_->mutex);
        // Cleared under the mutex, where persist copies it, so the thread left running reports to
        // no one.
        state_->observer = {};
    }
    qv::logError("kept transcript changes: this computer's disk did not take the last of them in " +
                 std::to_string(kEndWait.count()) + " s; they are lost if the program ends first");
    thread_.detach();
}

std::filesystem::path KeptChangesJournal::defaultFolder() { return qv::applicationDataFolder() / "kept-changes"; }

std::filesystem::path KeptChangesJournal::fileIn(const std::filesystem::path& folder, const std::string& uid)
{
    // An account's identifier is the service's: kept to characters every file system takes.
    const QByteArray name = QByteArray::fromStdString(uid).toPercentEncoding();
    return folder / (name.toStdString() + ".jsonl");
}

std::filesystem::path KeptChangesJournal::fileOf(const std::string& uid) const { return fileIn(state_->folder, uid); }

void KeptChangesJournal::setStatusObserver(StatusObserver observer)
{
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(observer);
}

void KeptChangesJournal::keep(const std::string& uid, std::vector<Change> changes)
{
    enqueue({Operation::Kind::Keep, uid, std::move(changes), {}});
}

void KeptChangesJournal::stored(const std::string& uid, std::string path, std::vector<std::string> keys,
                                std::uint64_t sequence)
{
    // Each stored key becomes a bare change of path and key; the answered sequence travels on the
    // operation.
    std::vector<Change> changes;
    changes.reserve(keys.size());
    for (auto& key : keys)
        changes.push_back({path, std::move(key), {}, {}, {}, 0});
    enqueue({Operation::Kind::Stored, uid, std::move(changes), {}, sequence});
}

void KeptChangesJournal::drop(const std::string& uid) { enqueue({Operation::Kind::Drop, uid, {}, {}}); }

void KeptChangesJournal::open(const std::string& uid, std::function<void(Contents)> done)
{
    enqueue({Operation::Kind::Open, uid, {}, std::move(done)});
}

// Waits on the count of operations queued at the call: `done` rises by a whole round after its
// files are written, so the wait ends with the round holding the last of them, whether its writes
// succeeded or not.
void KeptChangesJournal::flush()
{
    std::unique_lock lock(state_->mutex);
    const std::uint64_t target = state_->queued;
    state_->written.wait(lock, [&] { return state_->done >= target; });
}

bool KeptChangesJournal::flush(std::chrono::milliseconds bound)
{
    std::unique_lock lock(state_->mutex);
    const std::uint64_t target = state_->queued;
    return state_->written.wait_for(lock, bound, [&] { return state_->done >= target; });
}

void KeptChangesJournal::enqueue(Operation operation)
{
    // Only a push onto an empty queue wakes the thread; a queue already holding work has had its
    // wake-up and is not yet taken.
    bool first = false;
    {
        std::lock_guard lock(state_->mutex);
        first = state_->queue.empty();
        state_->queue.push_back(std::move(operation));
        ++state_->queued;
    }
    // The thread takes the whole queue at once: woken for its first operation, it finds the rest.
    if (first)
        state_->wake.notify_one();
}

void KeptChangesJournal::run(State& state)
{
    // What a rewrite cut short by an end (a kill, a power cut) left beside the files.
    qv::removeStaleTemporariesIn(state.folder);
    for (;;) {
        std::deque<Operation> batch;
        {
            std::unique_lock lock(state.mutex);
            state.wake.wait(lock, [&] { return state.stopping || !state.queue.empty(); });
            // The thread ends only when stopping and nothing is queued, then tells the destructor
            // through finished.
            if (state.queue.empty()) {
                state.finished = true;
                state.written.notify_all();
                return;
            }
            batch.swap(state.queue);
        }
        // Everything queued meanwhile goes in one round: one write per account.
        std::vector<std::pair<std::function<void(Contents)>, Contents>> opened;
        for (Operation& operation : batch) {
            Account& held = account(state, operation.uid);
            held.touched = true;
            switch (operation.kind) {
            case Operation::Kind::Keep:
            case Operation::Kind::Stored:
                for (const Change& change : operation.changes)
                    apply(held, change, operation.kind == Operation::Kind::Stored, operation.sequence);
                break;
            case Operation::Kind::Drop:
                // Drop leaves known and lines as they are, so persist, finding no live keys, still
                // recognizes this program's lines in the file and keeps only those another program
                // added.
                held.live.clear();
                held.order.clear();
                held.unwritten.clear();
                break;
            case Operation::Kind::Open:
                // The contents are taken at this point of the round, after the operations before
                // it and before the round is written; the unreadable count is reported once, then
                // reset.
                opened.emplace_back(std::move(operation.done), contents(held));
                held.unreadable = 0;
                break;
            }
        }
        for (auto& [uid, held] : state.accounts)
            persist(state, uid, held);
        // Callbacks run after the writes, on this thread, with no lock held.
        for (auto& [done, contents] : opened)
            if (done)
                done(std::move(contents));
        {
            std::lock_guard lock(state.mutex);
            // Counted only after persisting, so a flush waiting on these operations returns once
            // they are on disk or have failed.
            state.done += batch.size();
        }
        state.written.notify_all();
    }
}

KeptChangesJournal::Account& KeptChangesJournal::account(State& state, const std::string& uid)
{
    // Loaded on its first operation; loaded is set first, so a file that fails here is not tried
    // again this run.
    Account& held = state.accounts[uid];
    if (held.loaded)
        return held;
    held.loaded = true;
    const std::filesystem::path file = fileIn(state.folder, uid);
    std::error_code error;
    // symlink_status does not follow a link, so a link at the path counts as not a regular file
    // and is moved aside.
    const auto status = std::filesystem::symlink_status(file, error);
    if (!std::filesystem::exists(status))
        return held;
    std::string asideError;
    if (!std::filesystem::is_regular_file(status)) {
        // Not ours: moved out of the way, whole, so that the journal can be written.
        const auto aside = qv::moveAside(file, ".damaged", asideError);
        qv::logError("something that is not a kept-changes file stands where one goes and is set aside: " +
                     (aside ? aside->string() : file.string() + " (" + asideError + ")"));
        return held;
    }
    const std::optional<std::string> text = qv::readFile(file);
    if (!text) {
        const auto aside = qv::moveAside(file, ".damaged", asideError);
        qv::logError("kept transcript changes cannot be read and are set aside: " +
                     (aside ? aside->string() : file.string() + " (" + asideError + ")"));
        // A file that cannot be read counts as one unreadable line.
        held.unreadable = 1;
        return held;
    }
    std::string unreadable;
    bool complete = true;
    held.lines = parseLines(
        *text,
        [&](Change change, bool stored, std::string_view line) {
            held.known.insert(lineHash(line));
            replay(held, std::move(change), stored);
        },
        unreadable, held.unreadable, complete);
    // A file not ending with a whole line is written anew before anything is appended to it.
    held.rewrite = !complete || held.unreadable;
    if (held.unreadable) {
        const std::string aside = setLinesAside(file, unreadable);
        qv::logError("kept transcript changes: " + std::to_string(held.unreadable) +
                     " line(s) cannot be read and are set aside beside " + file.string() +
                     (aside.empty() ? std::string() : " (" + aside + ")"));
    }
    return held;
}

void KeptChangesJournal::replay(Account& held, Change change, bool stored, std::uint64_t sequence)
{
    // A stored answer with a sequence ends a key only if the live change is not later: with
    // changes 5 then 7 of a key, stored(…, 5) finds 7 and leaves it; a sequence of 0, as from the
    // file, ends it whatever it is.
    const std::string key = change.path + '\n' + change.key;
    const auto found = held.live.find(key);
    // An answer to an earlier change of the key ends nothing of a later one.
    if (stored && found != held.live.end() && sequence && found->second.second.sequence > sequence)
        return;
    if (found != held.live.end()) {
        // The key's old place is dropped, so a key changed again moves to the end of the order.
        held.order.erase(found->second.first);
        // What was seen before the first change of the key is what a later sending compares with.
        if (!stored)
            change.seen = found->second.second.seen;
        if (stored)
            held.live.erase(found);
    }
    if (stored)
        return;
    const std::uint64_t order = held.next++;
    held.order[order] = key;
    held.live[key] = {order, std::move(change)};
}

void KeptChangesJournal::apply(Account& held, const Change& change, bool stored, std::uint64_t sequence)
{
    const std::string key = change.path + '\n' + change.key;
    const auto found = held.live.find(key);
    // Unlike replay, an answer for a key not live or for a later change writes no line at all.
    if (stored && (found == held.live.end() || found->second.second.sequence > sequence))
        return;
    replay(held, change, stored, sequence);
    const std::size_t from = held.unwritten.size();
    // A kept line is written from the merged entry, carrying the seen of the key's first change; a
    // stored line from the bare path and key.
    encodeLine(stored ? change : held.live[key].second, stored, held.unwritten);
    // The hash covers the line without its newline, as parseLines hands lines over, so a later
    // reading of this line matches it.
    held.known.insert(lineHash(std::string_view(held.unwritten).substr(from, held.unwritten.size() - from - 1)));
    ++held.lines;
}

void KeptChangesJournal::takeForeignLines(const std::filesystem::path& file, int fd, Account& held)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        // pread at offsets that grow with what was read takes the file to its end without moving
        // the descriptor's position.
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    std::string unreadable;
    std::size_t bad = 0;
    bool complete = true;
    std::size_t foreign = 0;
    parseLines(
        text,
        [&](Change change, bool stored, std::string_view line) {
            // Lines this program read or wrote are skipped; the rest are replayed in file order,
            // and unreadable ones are ignored here, not set aside.
            if (held.known.count(lineHash(line)))
                return;
            // Another program's line: kept, as it stands over what this one knew of its key.
            replay(held, std::move(change), stored);
            ++foreign;
        },
        unreadable, bad, complete);
    if (foreign)
        qv::logWarning("kept transcript changes: " + std::to_string(foreign) + " line(s) another program added to " +
                       file.string() + " are kept");
}

void KeptChangesJournal::persist(State& state, const std::string& uid, Account& held)
{
    if (!held.touched)
        return;
    held.touched = false;
    const std::filesystem::path file = fileIn(state.folder, uid);
    std::string error;
    // Removal when nothing is live, a rewrite when flagged, or when lines outrun live keys: with
    // 100 live keys the file is rewritten past 1224 lines.
    if (held.live.empty() || held.rewrite || held.lines > 2 * held.live.size() + kSpareLines) {
        // Removed or written anew only with what another program appended meanwhile in it.
        const int fd = openLocked(file, O_RDONLY);
        if (fd >= 0)
            takeForeignLines(file, fd, held);
        if (fd < 0 && errno != ENOENT) {
            error = std::strerror(errno);
        } else if (held.live.empty()) {
            held.unwritten.clear();
            held.known.clear();
            if (fd >= 0 && ::unlink(file.c_str()) != 0 && errno != ENOENT)
                error = std::strerror(errno);
            else
                held.lines = 0, held.rewrite = false;
        } else {
            error = rewrite(file, held);
        }
        if (fd >= 0)
            ::close(fd);
    } else if (!held.unwritten.empty()) {
        std::error_code missing;
        // A file gone or replaced by something not regular is reported as missing, which leads to
        // a rewrite.
        error = std::filesystem::is_regular_file(file, missing) ? append(file, held.unwritten) : std::string("missing");
        held.unwritten.clear();
        // Lines already cleared are not lost: rewrite encodes every live key afresh, and its
        // result replaces the append's error.
        if (!error.empty())
            error = rewrite(file, held);
    }
    StatusObserver observer;
    {
        std::lock_guard lock(state.mutex);
        observer = state.observer;
    }
    if (!error.empty()) {
        // After any failure the next round writes the whole file, since this round's lines may be
        // gone from unwritten.
        held.rewrite = true;
        // A failure is logged and reported only when the account starts failing, and the recovery
        // once, with an empty error.
        if (!held.failing)
            qv::logError("kept transcript changes cannot be written to this computer's disk: " + error);
        if (!held.failing && observer)
            observer(uid, error);
        held.failing = true;
    } else if (held.failing) {
        held.failing = false;
        qv::logInfo("kept transcript changes are on this computer's disk again");
        if (observer)
            observer(uid, {});
    }
}

// Keys are written in their order; on success lines, rewrite and known describe the new file
// alone, and on failure they stay as they were while unwritten is still cleared.
std::string KeptChangesJournal::rewrite(const std::filesystem::path& file, Account& held)
{
    std::string text;
    std::set<std::size_t> known;
    for (const auto& [order, key] : held.order) {
        const std::size_t from = text.size();
        encodeLine(held.live.at(key).second, false, text);
        known.insert(lineHash(std::string_view(text).substr(from, text.size() - from - 1)));
    }
    held.unwritten.clear();
    std::string error = qv::replaceFile(file, text);
    if (error.empty()) {
        held.lines = held.live.size();
        held.rewrite = false;
        held.known = std::move(known);
    }
    return error;
}

KeptChangesJournal::Contents KeptChangesJournal::contents(const Account& held)
{
    Contents result;
    result.unreadable = held.unreadable;
    result.changes.reserve(held.live.size());
    for (const auto& [order, key] : held.order)
        result.changes.push_back(held.live.at(key).second);
    return result;
}

// Works with no thread and sets nothing aside: a file that cannot be read gives empty contents,
// and lines replay with sequence 0, so every stored line ends its key.
KeptChangesJournal::Contents KeptChangesJournal::read(const std::filesystem::path& file)
{
    Contents result;
    const std::optional<std::string> text = qv::readFile(file);
    if (!text)
        return result;
    Account held;
    std::string unreadable;
    bool complete = true;
    parseLines(
        *text, [&](Change change, bool stored, std::string_view) { replay(held, std::move(change), stored); },
        unreadable, result.unreadable, complete);
    for (const auto& [order, key] : held.order)
        result.changes.push_back(held.live.at(key).second);
    return result;
}
