// The tree kept in SQLite in write-ahead-log mode, one row per leaf keyed by its path, so that a
// write touches only the rows below the location it replaces and nothing ever rewrites the whole
// tree. A store file SQLite cannot read is set aside (numbered, every copy kept) and a new one
// started; a folder that cannot be written is an error, never a silent in-memory store. A batch
// the disk cannot take (full) is dropped whole, and the store goes on with the next.
#pragma once

#include "platform/rtdb/TreeStore.h"

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qv {

class SqliteTreeStore final : public TreeStore {
public:
    // `refuseCommit`, when given, is asked at each commit: true makes the commit fail as one the
    // disk cannot take does (for tests of what follows a failed commit).
    explicit SqliteTreeStore(std::filesystem::path folder, std::function<bool()> refuseCommit = {});
    ~SqliteTreeStore() override;
    SqliteTreeStore(const SqliteTreeStore&) = delete;
    SqliteTreeStore& operator=(const SqliteTreeStore&) = delete;

    // The file inside the folder.
    static constexpr const char* kFileName = "tree.sqlite";

    std::optional<DatabaseValue> load(std::string& error) override;
    DatabaseResult append(const std::vector<DatabaseWrite>& writes, const WriteTag* tag) override;
    bool contains(const WriteTag& tag) override;
    void forgetBelow(const std::string& origin, std::uint64_t sequence) override;
    void forgetOrigins(const std::string& prefix) override;
    DatabaseResult commit() override;

private:
    // Opens the file and makes the tables; false with `error` set when that fails.
    bool open(std::string& error);
    // Opens the batch the next commit() ends, unless one is open; false when it cannot.
    bool beginBatch();
    void close();
    bool exec(const char* sql);
    sqlite3_stmt* prepare(const char* sql);
    bool writeOne(const DatabaseWrite& write);
    // Stores the leaves of `value`, whose path is `path`: each is kept in `leaves_` until the
    // largest batch is full; insertPending() stores the rest.
    bool insertLeaves(std::string& path, const DatabaseValue& value);
    bool insertPending();
    // The refusal of a write the store could not take, saying why.
    DatabaseError failure() const;

    std::filesystem::path folder_;
    std::function<bool()> refuseCommit_;
    sqlite3* db_ = nullptr;
    bool inBatch_ = false;
    // Why SQLite gave the open batch up on its own (as it may on a full disk), when it did: the
    // writes after that are refused too, until commit() reports the batch failed.
    std::optional<DatabaseError> lost_;
    sqlite3_stmt* deleteAt_ = nullptr;
    sqlite3_stmt* deleteBelow_ = nullptr;
    // Statements inserting kInsertRows[i] rows each; the last inserts one.
    static constexpr std::size_t kInsertRows[] = {1024, 64, 1};
    sqlite3_stmt* inserts_[std::size(kInsertRows)] = {};
    struct Leaf {
        std::string path;
        const DatabaseValue* value;  // of the write being stored
    };
    std::vector<Leaf> leaves_;
    sqlite3_stmt* findTag_ = nullptr;
    sqlite3_stmt* addTag_ = nullptr;
    sqlite3_stmt* forgetTags_ = nullptr;
};

}  // namespace qv
