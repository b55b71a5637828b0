// The transcript changes of each account that the service has not stored yet, kept on this
// computer so that they outlive the program (a quit, a kill, a power cut): one file per account,
// a line appended for each change as it is made and one for each change once it is stored. A
// thread of its own writes them, each round of lines flushed to disk before the next, so that the
// window never waits for the disk and the cost of a change is that of its own lines. A round that
// cannot be appended whole is cut off again and the file written anew (a temporary file renamed
// over it), as it also is once most of its lines are of changes stored since: an end at any moment
// leaves whole lines, and at worst a last line cut short, which the reading sets aside alone; a
// temporary file an end left beside it is cleared at the next start. The file is rewritten or
// removed only under a lock on it, after reading it again, so that lines another program
// appended meanwhile are kept; an append takes the same lock.
#pragma once

#include "platform/rtdb/DatabaseValue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class KeptChangesJournal {
public:
    // One kept key: `value` (null removes the key) for `key` of the record at `path`, and the
    // record as this computer saw it before it changed it (null when absent; nothing when unknown).
    // `command` names the command that made it: the changes of one command are sent together.
    // `sequence` numbers it among the changes of this run (0 for one read from the file, made in an
    // earlier run): an answer ends only the changes up to the one it answers.
    struct Change {
        std::string path;
        std::string key;
        qv::DatabaseValue value;
        std::optional<qv::DatabaseValue> seen;
        std::string command = {};
        std::uint64_t sequence = 0;
        // The same change to keep, whichever command and number made it.
        bool operator==(const Change& other) const
        {
            return path == other.path && key == other.key && value == other.value && seen == other.seen;
        }
    };
    // What a journal holds, in the order the changes were made, and how many of its lines could
    // not be read.
    struct Contents {
        std::vector<Change> changes;
        std::size_t unreadable = 0;
    };
    // Runs on the journal's thread: the journal of `uid` cannot be written (`error` says why), or
    // is written whole again (`error` empty).
    using StatusObserver = std::function<void(const std::string& uid, const std::string& error)>;

    // How long the end waits for the disk to take what is queued: long enough for a slow or busy
    // disk to flush a round of lines many times over, short enough that a disk that hangs (a
    // network home gone away) does not hold the program's end for ever. Past it what was queued
    // and not written is lost with the program, as after a kill.
    static constexpr std::chrono::seconds kEndWait{5};

    explicit KeptChangesJournal(std::filesystem::path folder);
    // Writes what is queued, waiting for it at most kEndWait; then ends the thread (or, on a
    // disk that does not answer, leaves it to end with the program).
    ~KeptChangesJournal();
    KeptChangesJournal(const KeptChangesJournal&) = delete;
    KeptChangesJournal& operator=(const KeptChangesJournal&) = delete;

    // "kept-changes" in the program's XDG data folder.
    static std::filesystem::path defaultFolder();
    std::filesystem::path fileOf(const std::string& uid) const;

    // Set before the first change is queued.
    void setStatusObserver(StatusObserver observer);
    // Queues `changes` of `uid`'s to be kept. A key kept already keeps what was seen before its
    // first change.
    void keep(const std::string& uid, std::vector<Change> changes);
    // Queues the end of the keys `keys` of the record at `path`, as changed by the change numbered
    // `sequence` or an earlier one: stored, or never to be. A later change of a key stays.
    void stored(const std::string& uid, std::string path, std::vector<std::string> keys, std::uint64_t sequence);
    // Queues the removal of everything kept for `uid`.
    void drop(const std::string& uid);
    // Reads what is kept for `uid` and hands it to `done` on the journal's thread. Lines that cannot
    // be read are set aside beside the file (".damaged"), and so is anything not a file standing
    // where the file goes; the file keeps what can be read.
    void open(const std::string& uid, std::function<void(Contents)> done);
    // Returns once everything queued before the call is written (or has failed).
    void flush();
    // The same, waiting no longer than `bound`: false when the disk has not taken it by then.
    bool flush(std::chrono::milliseconds bound);

    // What the file holds as it stands, setting nothing aside.
    static Contents read(const std::filesystem::path& file);
    Contents load(const std::string& uid) const { return read(fileOf(uid)); }

private:
    struct Operation {
        enum class Kind { Keep, Stored, Drop, Open } kind;
        std::string uid;
        std::vector<Change> changes;
        std::function<void(Contents)> done;
        std::uint64_t sequence = 0;
    };
    // What the thread holds of one account's journal: its live keys in the order made, and the
    // lines this program knows the file to hold (read or written by it), by their hash.
    struct Account {
        bool loaded = false;
        std::map<std::string, std::pair<std::uint64_t, Change>> live;
        std::map<std::uint64_t, std::string> order;
        std::uint64_t next = 0;
        std::size_t lines = 0;
        std::size_t unreadable = 0;
        std::string unwritten;
        std::set<std::size_t> known;
        bool rewrite = false;
        bool failing = false;
        bool touched = false;
    };
    // Everything the thread touches: shared with it, so that a thread held by a hung disk past the
    // journal's end touches nothing gone.
    struct State {
        std::filesystem::path folder;
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable written;
        std::deque<Operation> queue;
        std::uint64_t queued = 0;
        std::uint64_t done = 0;
        bool stopping = false;
        bool finished = false;
        StatusObserver observer;
        // The thread's own.
        std::map<std::string, Account> accounts;
    };

    void enqueue(Operation operation);
    static std::filesystem::path fileIn(const std::filesystem::path& folder, const std::string& uid);
    static void run(State& state);
    static Account& account(State& state, const std::string& uid);
    // Takes a line's change into `account`, as read.
    static void replay(Account& account, Change change, bool stored, std::uint64_t sequence = 0);
    // Takes a change into `account` and adds its line to those to be written.
    static void apply(Account& account, const Change& change, bool stored, std::uint64_t sequence);
    static void persist(State& state, const std::string& uid, Account& account);
    static std::string rewrite(const std::filesystem::path& file, Account& account);
    // Takes into `account` the lines of `file` it does not know (another program's), with the
    // file locked by `fd`.
    static void takeForeignLines(const std::filesystem::path& file, int fd, Account& account);
    static Contents contents(const Account& account);

    std::shared_ptr<State> state_;
    std::thread thread_;
};
