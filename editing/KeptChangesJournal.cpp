#include "editing/KeptChangesJournal.h"

#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Log.h"
#include "platform/rtdb/ValueJson.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A kept key: {"path":…,"key":…,"value":…} with the record as seen before it, "seen" (or "absent"
// when there was none; neither when it is unknown); a null value removes the key.
// A stored key: {"path":…,"key":…,"stored":true}. Later lines of a key stand over earlier ones.
constexpr const char* kPath = "path";
constexpr const char* kKey = "key";
constexpr const char* kValue = "value";
constexpr const char* kSeen = "seen";
constexpr const char* kAbsent = "absent";
constexpr const char* kStored = "stored";

// The file is written anew once it holds this many lines more than twice its live keys.
constexpr std::size_t kSpareLines = 1024;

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
    }
    qv::encodeValue(qv::DatabaseValue::map(std::move(line)), out);
    out += '\n';
}

// Hands each line of `text` that can be read to `take`; the others are added to `unreadable`.
// Returns the number of lines read; `complete` says whether the last one ended with its newline.
template <typename Take>
std::size_t parseLines(std::string_view text, Take take, std::string& unreadable, std::size_t& bad, bool& complete)
{
    std::size_t lines = 0;
    complete = text.empty() || text.back() == '\n';
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (raw.empty())
            continue;
        const std::optional<qv::DatabaseValue> line = qv::decodeValue(raw);
        if (!line || !line->child(kPath).isString() || !line->child(kKey).isString()) {
            unreadable.append(raw);
            unreadable += '\n';
            ++bad;
            continue;
        }
        KeptChangesJournal::Change change{line->child(kPath).toString(), line->child(kKey).toString(), line->child(kValue), {}};
        if (line->child(kAbsent).toBool())
            change.seen = qv::DatabaseValue();
        else if (line->hasChild(kSeen))
            change.seen = line->child(kSeen);
        take(std::move(change), line->child(kStored).toBool());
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

// Appends `text` to the file whole and flushes it, or cuts it back to what it held.
std::string append(const std::filesystem::path& file, std::string_view text)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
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
    if (!error.empty() && ::ftruncate(fd, before.st_size) != 0)
        qv::logError("kept transcript changes: a part-written round cannot be cut off again: " + std::string(std::strerror(errno)));
    ::close(fd);
    return error;
}

}  // namespace

KeptChangesJournal::KeptChangesJournal(std::filesystem::path folder) : folder_(std::move(folder))
{
    thread_ = std::thread([this] { run(); });
}

KeptChangesJournal::~KeptChangesJournal()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::filesystem::path KeptChangesJournal::defaultFolder() { return qv::applicationDataFolder() / "kept-changes"; }

std::filesystem::path KeptChangesJournal::fileOf(const std::string& uid) const
{
    // An account's identifier is the service's: kept to characters every file system takes.
    const QByteArray name = QByteArray::fromStdString(uid).toPercentEncoding();
    return folder_ / (name.toStdString() + ".jsonl");
}

void KeptChangesJournal::setStatusObserver(StatusObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void KeptChangesJournal::keep(const std::string& uid, std::vector<Change> changes)
{
    enqueue({Operation::Kind::Keep, uid, std::move(changes), {}});
}

void KeptChangesJournal::stored(const std::string& uid, std::string path, std::vector<std::string> keys)
{
    std::vector<Change> changes;
    changes.reserve(keys.size());
    for (auto& key : keys)
        changes.push_back({path, std::move(key), {}, {}});
    enqueue({Operation::Kind::Stored, uid, std::move(changes), {}});
}

void KeptChangesJournal::drop(const std::string& uid) { enqueue({Operation::Kind::Drop, uid, {}, {}}); }

void KeptChangesJournal::open(const std::string& uid, std::function<void(Contents)> done)
{
    enqueue({Operation::Kind::Open, uid, {}, std::move(done)});
}

void KeptChangesJournal::flush()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    written_.wait(lock, [&] { return done_ >= target; });
}

void KeptChangesJournal::enqueue(Operation operation)
{
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = queue_.empty();
        queue_.push_back(std::move(operation));
        ++queued_;
    }
    // The thread takes the whole queue at once: woken for its first operation, it finds the rest.
    if (first)
        wake_.notify_one();
}

void KeptChangesJournal::run()
{
    for (;;) {
        std::deque<Operation> batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            batch.swap(queue_);
        }
        // Everything queued meanwhile goes in one round: one write per account.
        std::vector<std::pair<std::function<void(Contents)>, Contents>> opened;
        for (Operation& operation : batch) {
            Account& held = account(operation.uid);
            held.touched = true;
            switch (operation.kind) {
            case Operation::Kind::Keep:
            case Operation::Kind::Stored:
                for (const Change& change : operation.changes)
                    apply(held, change, operation.kind == Operation::Kind::Stored);
                break;
            case Operation::Kind::Drop:
                held.live.clear();
                held.order.clear();
                held.unwritten.clear();
                break;
            case Operation::Kind::Open:
                opened.emplace_back(std::move(operation.done), contents(held));
                held.unreadable = 0;
                break;
            }
        }
        for (auto& [uid, held] : accounts_)
            persist(uid, held);
        for (auto& [done, contents] : opened)
            if (done)
                done(std::move(contents));
        {
            std::lock_guard lock(mutex_);
            done_ += batch.size();
        }
        written_.notify_all();
    }
}

KeptChangesJournal::Account& KeptChangesJournal::account(const std::string& uid)
{
    Account& held = accounts_[uid];
    if (held.loaded)
        return held;
    held.loaded = true;
    const std::filesystem::path file = fileOf(uid);
    std::error_code error;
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
        held.unreadable = 1;
        return held;
    }
    std::string unreadable;
    bool complete = true;
    held.lines = parseLines(
        *text, [&](Change change, bool stored) { replay(held, std::move(change), stored); }, unreadable, held.unreadable,
        complete);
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

void KeptChangesJournal::replay(Account& held, Change change, bool stored)
{
    const std::string key = change.path + '\n' + change.key;
    const auto found = held.live.find(key);
    if (found != held.live.end()) {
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

void KeptChangesJournal::apply(Account& held, const Change& change, bool stored)
{
    const std::string key = change.path + '\n' + change.key;
    const auto found = held.live.find(key);
    if (stored && found == held.live.end())
        return;
    replay(held, change, stored);
    encodeLine(stored ? change : held.live[key].second, stored, held.unwritten);
    ++held.lines;
}

void KeptChangesJournal::persist(const std::string& uid, Account& held)
{
    if (!held.touched)
        return;
    held.touched = false;
    const std::filesystem::path file = fileOf(uid);
    std::string error;
    if (held.live.empty()) {
        held.unwritten.clear();
        std::error_code removed;
        std::filesystem::remove(file, removed);
        if (removed)
            error = removed.message();
        else
            held.lines = 0, held.rewrite = false;
    } else if (held.rewrite || held.lines > 2 * held.live.size() + kSpareLines) {
        error = rewrite(uid, held);
    } else if (!held.unwritten.empty()) {
        std::error_code missing;
        error = std::filesystem::is_regular_file(file, missing) ? append(file, held.unwritten) : std::string("missing");
        held.unwritten.clear();
        if (!error.empty())
            error = rewrite(uid, held);
    }
    StatusObserver observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (!error.empty()) {
        held.rewrite = true;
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

std::string KeptChangesJournal::rewrite(const std::string& uid, Account& held)
{
    std::string text;
    for (const auto& [order, key] : held.order)
        encodeLine(held.live.at(key).second, false, text);
    held.unwritten.clear();
    std::string error = qv::replaceFile(fileOf(uid), text);
    if (error.empty()) {
        held.lines = held.live.size();
        held.rewrite = false;
    }
    return error;
}

KeptChangesJournal::Contents KeptChangesJournal::contents(const Account& held) const
{
    Contents result;
    result.unreadable = held.unreadable;
    result.changes.reserve(held.live.size());
    for (const auto& [order, key] : held.order)
        result.changes.push_back(held.live.at(key).second);
    return result;
}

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
        *text, [&](Change change, bool stored) { replay(held, std::move(change), stored); }, unreadable, result.unreadable,
        complete);
    for (const auto& [order, key] : held.order)
        result.changes.push_back(held.live.at(key).second);
    return result;
}
