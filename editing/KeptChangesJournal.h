// The transcript changes of each account that the service has not stored yet, kept on this
// computer so that they outlive the program (a quit, a kill, a power cut): one file per account,
// a line appended for each change as it is made and one for each change once it is stored. A
// thread of its own writes them, each round of lines flushed to disk before the next, so that the
// window never waits for the disk and the cost of a change is that of its own lines. A round that
// cannot be appended whole is cut off again and the file written anew (a temporary file renamed
// over it), as it also is once most of its lines are of changes stored since: an end at any moment
// leaves whole lines, and at worst a last line cut short, which the reading sets aside alone.
#pragma once

#include "platform/rtdb/DatabaseValue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class KeptChangesJournal {
public:
    // One kept key: `value` (null removes the key) for `key` of the record at `path`, and the
    // record as this computer saw it before it changed it (null when absent; nothing when unknown).
    struct Change {
        std::string path;
        std::string key;
        qv::DatabaseValue value;
        std::optional<qv::DatabaseValue> seen;
        bool operator==(const Change&) const = default;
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

    explicit KeptChangesJournal(std::filesystem::path folder);
    // Writes what is queued, then ends the thread.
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
    // Queues the end of the keys `keys` of the record at `path`: stored, or never to be.
    void stored(const std::string& uid, std::string path, std::vector<std::string> keys);
    // Queues the removal of everything kept for `uid`.
    void drop(const std::string& uid);
    // Reads what is kept for `uid` and hands it to `done` on the journal's thread. Lines that cannot
    // be read are set aside beside the file (".damaged"), and so is anything not a file standing
    // where the file goes; the file keeps what can be read.
    void open(const std::string& uid, std::function<void(Contents)> done);
    // Returns once everything queued before the call is written (or has failed).
    void flush();

    // What the file holds as it stands, setting nothing aside.
    static Contents read(const std::filesystem::path& file);
    Contents load(const std::string& uid) const { return read(fileOf(uid)); }

private:
    struct Operation {
        enum class Kind { Keep, Stored, Drop, Open } kind;
        std::string uid;
        std::vector<Change> changes;
        std::function<void(Contents)> done;
    };
    // What the thread holds of one account's journal: its live keys in the order made.
    struct Account {
        bool loaded = false;
        std::map<std::string, std::pair<std::uint64_t, Change>> live;
        std::map<std::uint64_t, std::string> order;
        std::uint64_t next = 0;
        std::size_t lines = 0;
        std::size_t unreadable = 0;
        std::string unwritten;
        bool rewrite = false;
        bool failing = false;
        bool touched = false;
    };

    void enqueue(Operation operation);
    void run();
    Account& account(const std::string& uid);
    // Takes a line's change into `account`, as read.
    static void replay(Account& account, Change change, bool stored);
    // Takes a change into `account` and adds its line to those to be written.
    void apply(Account& account, const Change& change, bool stored);
    void persist(const std::string& uid, Account& account);
    std::string rewrite(const std::string& uid, Account& account);
    Contents contents(const Account& account) const;

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::deque<Operation> queue_;
    std::uint64_t queued_ = 0;
    std::uint64_t done_ = 0;
    bool stopping_ = false;
    StatusObserver observer_;
    // The thread's own.
    std::map<std::string, Account> accounts_;
    std::thread thread_;
};
