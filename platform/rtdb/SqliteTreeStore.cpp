/*
 * Keeps the database tree in one SQLite file, one row per leaf keyed by its path, next to a table
 * of write tags (origin and sequence) already applied. load opens the file, reads every row in key
 * order and lets TreeBuilder nest them back into maps; a file SQLite reports as damaged is set
 * aside once and a new one is made. Writes join a batch that beginBatch opens as an IMMEDIATE
 * transaction and commit ends. Inside the batch, append puts each call in a savepoint of its own,
 * so a failed write is undone without the others. load comes first, since it is what opens the
 * file.
 */
#include "platform/rtdb/SqliteTreeStore.h"

#include "platform/foundation/Log.h"
#include "platform/rtdb/DamagedFile.h"

#include <sqlite3.h>

#include <utility>

namespace qv {

namespace {

// Path segments are joined with a byte no key may hold and that sorts before every key byte,
// so that the rows of one subtree are contiguous in key order: those of "a" lie between
// "a\x01" and "a\x02".
constexpr char kSeparator = '\x01';
constexpr char kPastSeparator = '\x02';

// Values of the kind column. Maps are stored only as the rows of their leaves, and null leaves are
// never stored. load reads any kind other than the first three as text.
enum LeafKind { kBool = 1, kInt = 2, kDouble = 3, kString = 4 };

// The root gives the empty string; the path a/b gives "a" kSeparator "b".
std::string storedPath(const DatabasePath& path)
{
    std::string text;
    for (const auto& segment : path.segments()) {
        if (!text.empty())
            text += kSeparator;
        text += segment;
    }
    return text;
}

// Extended result codes keep the primary code in their low byte, so the mask lets every extended
// form of corrupt or not-a-database count too.
bool damaged(int code)
{
    code &= 0xFF;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// Builds the tree from leaves in stored-path order: one open map per level of the current path.
class TreeBuilder {
public:
    // The paths must come in stored key order, so that all leaves of one map arrive together. For
    // example, "a\x01b" opens level a and adds b to it. "a\x01c" then finds a already open and
    // adds c there. "d" closes a into the root as a map and adds d to the root.
    void add(std::string_view path, DatabaseValue leaf)
    {
        if (path.empty()) {
            rootLeaf_ = std::move(leaf);
            return;
        }
        std::vector<std::string_view> segments;
        for (std::size_t start = 0;;) {
            std::size_t end = path.find(kSeparator, start);
            segments.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        std::size_t common = 0;
        // levels_[0] is the root, so levels_[i + 1] holds segment i. The last segment names the
        // leaf itself and never opens a level.
        while (common + 1 < segments.size() && common + 1 < levels_.size() && levels_[common + 1].key == segments[common])
            ++common;
        while (levels_.size() > common + 1)
            closeLevel();
        for (std::size_t i = common; i + 1 < segments.size(); ++i)
            levels_.push_back(Level{std::string(segments[i]), {}});
        levels_.back().entries.emplace_back(std::string(segments.back()), std::move(leaf));
    }

    DatabaseValue finish()
    {
        while (levels_.size() > 1)
            closeLevel();
        // A map built from no entries counts as null here. In that case the result is the leaf
        // stored at the empty path, which is null when there is none.
        DatabaseValue root = DatabaseValue::map(std::move(levels_.front().entries));
        return root.isNull() ? rootLeaf_ : root;
    }

private:
    struct Level {
        std::string key;
        std::vector<DatabaseValue::Entry> entries;
    };
    void closeLevel()
    {
        Level level = std::move(levels_.back());
        levels_.pop_back();
        levels_.back().entries.emplace_back(std::move(level.key), DatabaseValue::map(std::move(level.entries)));
    }

    // Starts with the root level, which closeLevel never pops because finish stops at one level.
    std::vector<Level> levels_ = std::vector<Level>(1);
    DatabaseValue rootLeaf_;
};

}  // namespace

SqliteTreeStore::SqliteTreeStore(std::filesystem::path folder, std::function<bool()> refuseCommit)
    : folder_(std::move(folder)), refuseCommit_(std::move(refuseCommit))
{
}

SqliteTreeStore::~SqliteTreeStore() { close(); }

void SqliteTreeStore::close()
{
    // Can run more than once: each pointer is nulled after it is finalized, and finalizing a null
    // statement does nothing. An open batch is rolled back before the connection closes.
    for (sqlite3_stmt** statement : {&deleteAt_, &deleteBelow_, &findTag_, &addTag_, &forgetTags_}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    for (sqlite3_stmt*& statement : inserts_) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    if (db_) {
        if (inBatch_)
            exec("ROLLBACK");
        sqlite3_close(db_);
    }
    db_ = nullptr;
    inBatch_ = false;
}

bool SqliteTreeStore::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

sqlite3_stmt* SqliteTreeStore::prepare(const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    return statement;
}

// The folder is created first; if that fails, the error comes from sqlite3_open_v2. NOMUTEX suits
// a connection used by one thread at a time. The busy timeout waits up to 5 s for another
// connection's lock.
bool SqliteTreeStore::open(std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    auto file = folder_ / kFileName;
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        error = "cannot open " + file.string() + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    // A nonzero return from SQLite's commit hook turns the COMMIT into a rollback. The hook holds
    // the address of refuseCommit_, so this object must not move while the file is open.
    if (refuseCommit_)
        sqlite3_commit_hook(db_, [](void* refuse) { return (*static_cast<std::function<bool()>*>(refuse))() ? 1 : 0; },
                            &refuseCommit_);
    // NORMAL in WAL mode: a commit is in the log file before a write is answered, so a killed
    // or crashed service loses nothing it acknowledged; only a crash of the whole machine may
    // cost the last commits. An fsync per commit (FULL) would add milliseconds to every write
    // that other clients wait to see. A cache of 16 MiB holds a batch of the largest writes: with
    // SQLite's 2 MB, such a batch spilled pages to the log while it was still being written.
    bool ready = exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL") && exec("PRAGMA cache_size=-16384")
        && exec("CREATE TABLE IF NOT EXISTS leaves(path TEXT PRIMARY KEY, kind INTEGER NOT NULL, value) WITHOUT ROWID")
        && exec("CREATE TABLE IF NOT EXISTS applied(origin TEXT NOT NULL, seq INTEGER NOT NULL,"
                " PRIMARY KEY(origin, seq)) WITHOUT ROWID");
    if (ready) {
        deleteAt_ = prepare("DELETE FROM leaves WHERE path = ?1");
        deleteBelow_ = prepare("DELETE FROM leaves WHERE path > ?1 AND path < ?2");
        // Prepares one insert per entry of kInsertRows, each with that many row tuples. For
        // example, an entry of 3 gives "VALUES(?, ?, ?), (?, ?, ?), (?, ?, ?)".
        for (std::size_t i = 0; i < std::size(kInsertRows); ++i) {
            std::string insert = "INSERT OR REPLACE INTO leaves(path, kind, value) VALUES(?, ?, ?)";
            for (std::size_t row = 1; row < kInsertRows[i]; ++row)
                insert += ", (?, ?, ?)";
            inserts_[i] = prepare(insert.c_str());
            ready = ready && inserts_[i];
        }
        findTag_ = prepare("SELECT 1 FROM applied WHERE origin = ?1 AND seq = ?2");
        addTag_ = prepare("INSERT OR IGNORE INTO applied(origin, seq) VALUES(?1, ?2)");
        forgetTags_ = prepare("DELETE FROM applied WHERE origin = ?1 AND seq < ?2");
        ready = ready && deleteAt_ && deleteBelow_ && findTag_ && addTag_ && forgetTags_;
    }
    if (!ready)
        error = "cannot prepare " + file.string() + ": " + sqlite3_errmsg(db_);
    return ready;
}

// Closes any open file first and makes at most two tries. The second try happens only after a
// damaged file was moved aside.
std::optional<DatabaseValue> SqliteTreeStore::load(std::string& error)
{
    close();
    for (int attempt = 0; attempt < 2; ++attempt) {
        int code = SQLITE_OK;
        std::optional<DatabaseValue> tree;
        if (open(error)) {
            sqlite3_stmt* rows = prepare("SELECT path, kind, value FROM leaves ORDER BY path");
            TreeBuilder builder;
            // rows is null when the query could not be prepared. The error code is then taken from
            // the connection instead.
            while (rows && (code = sqlite3_step(rows)) == SQLITE_ROW) {
                auto path = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
                std::string_view pathView(path ? path : "", static_cast<std::size_t>(sqlite3_column_bytes(rows, 0)));
                DatabaseValue leaf;
                switch (sqlite3_column_int(rows, 1)) {
                case kBool: leaf = DatabaseValue(sqlite3_column_int64(rows, 2) != 0); break;
                case kInt: leaf = DatabaseValue(sqlite3_column_int64(rows, 2)); break;
                case kDouble: leaf = DatabaseValue(sqlite3_column_double(rows, 2)); break;
                // kString, and any kind this code does not know, is read as text.
                default: {
                    auto text = reinterpret_cast<const char*>(sqlite3_column_text(rows, 2));
                    leaf = DatabaseValue(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(rows, 2))));
                }
                }
                builder.add(pathView, std::move(leaf));
            }
            if (!rows)
                code = sqlite3_errcode(db_);
            sqlite3_finalize(rows);
            if (code == SQLITE_DONE)
                return builder.finish();
            error = std::string("cannot read the stored tree: ") + sqlite3_errstr(code);
        } else {
            code = db_ ? sqlite3_errcode(db_) : SQLITE_CANTOPEN;
        }
        close();
        // Only damage found on the first try is handled. Any other failure, or damage again in the
        // new file, returns nullopt with error set.
        if (!damaged(code) || attempt > 0)
            return std::nullopt;
        // A file SQLite cannot read: keep it (and its log) for whoever can recover it, start anew.
        std::string asideError;
        auto file = folder_ / kFileName;
        auto aside = setDamagedFileAside(file, asideError);
        if (aside.empty()) {
            error += "; " + asideError;
            return std::nullopt;
        }
        // The log and shared-memory files follow the main file under the same suffixes, so the
        // set-aside copy stays complete.
        for (const char* suffix : {"-wal", "-shm"}) {
            auto companion = file;
            companion += suffix;
            if (std::filesystem::exists(companion)) {
                auto target = aside;
                target += suffix;
                std::error_code ec;
                std::filesystem::rename(companion, target, ec);
            }
        }
        logError("database: " + error + "; the damaged store is kept as " + aside.string());
    }
    return std::nullopt;
}

// Takes the connection's last error message for the text.
DatabaseError SqliteTreeStore::failure() const
{
    return DatabaseError{DatabaseErrorCode::StorageFailed,
                         std::string("the service could not store the write (") + (db_ ? sqlite3_errmsg(db_) : "its store is not open")
                             + "); nothing of it was kept"};
}

// For the path a/b/c this deletes "" (skipped for a root write), "a", "a\x01b" and "a\x01b\x01c".
// It then deletes the rows strictly between "a\x01b\x01c\x01" and "a\x01b\x01c\x02", and inserts
// the new leaves.
bool SqliteTreeStore::writeOne(const DatabaseWrite& write)
{
    std::string path = storedPath(write.path);
    auto run = [](sqlite3_stmt* statement) {
        int code = sqlite3_step(statement);
        sqlite3_reset(statement);
        return code == SQLITE_DONE;
    };
    // A leaf at any location above the written one stops being a leaf.
    std::string ancestor;
    // SQLITE_STATIC does not copy: each bound buffer must live until the statement runs. run steps
    // and resets right after every bind, which keeps this true.
    sqlite3_bind_text(deleteAt_, 1, "", 0, SQLITE_STATIC);
    if (!write.path.isRoot() && !run(deleteAt_))
        return false;
    for (std::size_t i = 0; i + 1 < write.path.depth(); ++i) {
        if (i)
            ancestor += kSeparator;
        ancestor += write.path.segments()[i];
        sqlite3_bind_text(deleteAt_, 1, ancestor.data(), static_cast<int>(ancestor.size()), SQLITE_STATIC);
        if (!run(deleteAt_))
            return false;
    }
    // The range delete cannot express every row, because the empty path's low bound would be
    // "\x01". A root write therefore clears the table outright.
    if (write.path.isRoot()) {
        if (!exec("DELETE FROM leaves"))
            return false;
    } else {
        sqlite3_bind_text(deleteAt_, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
        if (!run(deleteAt_))
            return false;
        std::string low = path + kSeparator;
        std::string high = path + kPastSeparator;
        sqlite3_bind_text(deleteBelow_, 1, low.data(), static_cast<int>(low.size()), SQLITE_STATIC);
        sqlite3_bind_text(deleteBelow_, 2, high.data(), static_cast<int>(high.size()), SQLITE_STATIC);
        if (!run(deleteBelow_))
            return false;
    }
    // insertLeaves sends only full batches; insertPending then stores what is still queued.
    return insertLeaves(path, write.value) && insertPending();
}

// path is a scratch buffer: each child's key is appended and then cut off again. leaves_ holds
// pointers into value, so value must outlive the flush that writeOne ends with. Null parts store
// nothing, so writing null only deletes.
bool SqliteTreeStore::insertLeaves(std::string& path, const DatabaseValue& value)
{
    if (value.isMap()) {
        for (auto child : value.children()) {
            std::size_t size = path.size();
            if (!path.empty())
                path += kSeparator;
            path += child.key;
            bool stored = insertLeaves(path, child.value);
            path.resize(size);
            if (!stored)
                return false;
        }
        return true;
    }
    if (value.isNull())
        return true;
    leaves_.push_back({path, &value});
    // The queue is flushed as soon as it holds kInsertRows[0] leaves.
    return leaves_.size() < kInsertRows[0] || insertPending();
}

bool SqliteTreeStore::insertPending()
{
    // A value of thousands of leaves is stored a batch of rows per statement: run one row at a
    // time, the statement's own start and end cost more than the row, and a write at the
    // service's bound of values took twice as long.
    std::size_t at = 0;
    // Row r of a statement binds placeholders 3r+1 (path), 3r+2 (kind) and 3r+3 (value).
    auto insert = [&](sqlite3_stmt* statement, std::size_t rows) {
        for (std::size_t row = 0; row < rows; ++row, ++at) {
            const int first = static_cast<int>(row * 3) + 1;
            const DatabaseValue& value = *leaves_[at].value;
            const std::string& path = leaves_[at].path;
            sqlite3_bind_text(statement, first, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
            switch (value.kind()) {
            case DatabaseValue::Kind::Bool:
                sqlite3_bind_int(statement, first + 1, kBool);
                sqlite3_bind_int64(statement, first + 2, value.toBool() ? 1 : 0);
                break;
            case DatabaseValue::Kind::Int:
                sqlite3_bind_int(statement, first + 1, kInt);
                sqlite3_bind_int64(statement, first + 2, value.toInt());
                break;
            case DatabaseValue::Kind::Double:
                sqlite3_bind_int(statement, first + 1, kDouble);
                sqlite3_bind_double(statement, first + 2, value.toDouble());
                break;
            // Only non-map, non-null values reach the queue. Every kind other than bool, int and
            // double is bound as text with kString.
            default: {
                const std::string* text = value.stringIfAny();
                sqlite3_bind_int(statement, first + 1, kString);
                sqlite3_bind_text(statement, first + 2, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
            }
            }
        }
        int code = sqlite3_step(statement);
        sqlite3_reset(statement);
        return code == SQLITE_DONE;
    };
    bool stored = true;
    // Sizes are tried in table order, and each statement runs while at least its row count
    // remains. The queue is cleared even after a failure, so nothing is left over for the next
    // write.
    for (std::size_t i = 0; i < std::size(kInsertRows); ++i)
        while (stored && leaves_.size() - at >= kInsertRows[i])
            stored = insert(inserts_[i], kInsertRows[i]);
    leaves_.clear();
    return stored;
}

// Once lost_ is set, every call is refused until commit reports it. A connection closed by commit
// is reopened here. BEGIN IMMEDIATE takes the write lock at the start of the batch.
bool SqliteTreeStore::beginBatch()
{
    if (lost_)
        return false;
    if (!db_) {
        // Closed after a batch that could not be rolled back: the file holds what was committed.
        std::string error;
        if (!open(error)) {
            logError("database: " + error);
            close();
            return false;
        }
    }
    if (!inBatch_ && exec("BEGIN IMMEDIATE"))
        inBatch_ = true;
    return inBatch_;
}

// The tag row goes into the same savepoint as the writes, so a write and its tag are kept or
// dropped together. On failure only this call's savepoint is rolled back, and earlier writes of
// the batch stay.
DatabaseResult SqliteTreeStore::append(const std::vector<DatabaseWrite>& writes, const WriteTag* tag)
{
    if (!beginBatch())
        return lost_ ? *lost_ : failure();
    if (!exec("SAVEPOINT w"))
        return failure();
    bool stored = true;
    for (const auto& write : writes)
        stored = stored && writeOne(write);
    if (stored && tag) {
        sqlite3_bind_text(addTag_, 1, tag->origin.data(), static_cast<int>(tag->origin.size()), SQLITE_STATIC);
        sqlite3_bind_int64(addTag_, 2, static_cast<sqlite3_int64>(tag->sequence));
        stored = sqlite3_step(addTag_) == SQLITE_DONE;
        sqlite3_reset(addTag_);
    }
    if (stored && exec("RELEASE w"))
        return std::nullopt;
    DatabaseError error = failure();
    // Autocommit being on means no transaction is open any more.
    if (sqlite3_get_autocommit(db_)) {
        // SQLite rolled the whole batch back, as it may when the disk is full: the writes before
        // this one are gone as well, and those after it cannot join them.
        inBatch_ = false;
        lost_ = error;
        return error;
    }
    exec("ROLLBACK TO w");
    exec("RELEASE w");
    return error;
}

// Reads through the same connection, so tags added in the still-open batch are found too.
bool SqliteTreeStore::contains(const WriteTag& tag)
{
    if (!db_)
        return false;
    sqlite3_bind_text(findTag_, 1, tag.origin.data(), static_cast<int>(tag.origin.size()), SQLITE_STATIC);
    sqlite3_bind_int64(findTag_, 2, static_cast<sqlite3_int64>(tag.sequence));
    bool found = sqlite3_step(findTag_) == SQLITE_ROW;
    sqlite3_reset(findTag_);
    return found;
}

// Deletes, inside the batch, the origin's tags with sequence below the given one. A failure is not
// reported.
void SqliteTreeStore::forgetBelow(const std::string& origin, std::uint64_t sequence)
{
    if (!beginBatch())
        return;
    sqlite3_bind_text(forgetTags_, 1, origin.data(), static_cast<int>(origin.size()), SQLITE_STATIC);
    sqlite3_bind_int64(forgetTags_, 2, static_cast<sqlite3_int64>(sequence));
    sqlite3_step(forgetTags_);
    sqlite3_reset(forgetTags_);
}

// For example, "ab" gives the range from "ab" up to "ac". "a\xFF" loses its 0xFF byte and becomes
// "b". An empty prefix, or one made only of 0xFF bytes, deletes nothing.
void SqliteTreeStore::forgetOrigins(const std::string& prefix)
{
    // The origins from `prefix` up to, not including, the first text past all that begin with it.
    std::string past = prefix;
    while (!past.empty() && static_cast<unsigned char>(past.back()) == 0xFF)
        past.pop_back();
    if (past.empty() || !beginBatch())
        return;
    ++past.back();
    sqlite3_stmt* forget = prepare("DELETE FROM applied WHERE origin >= ?1 AND origin < ?2");
    if (!forget)
        return;
    sqlite3_bind_text(forget, 1, prefix.data(), static_cast<int>(prefix.size()), SQLITE_STATIC);
    sqlite3_bind_text(forget, 2, past.data(), static_cast<int>(past.size()), SQLITE_STATIC);
    sqlite3_step(forget);
    sqlite3_finalize(forget);
}

// A lost batch is returned once and then cleared. Without an open batch the call succeeds with
// nothing to do. If COMMIT fails, the batch is rolled back, including when the commit hook refuses
// it.
DatabaseResult SqliteTreeStore::commit()
{
    if (auto lost = std::exchange(lost_, std::nullopt))
        return lost;
    if (!inBatch_)
        return std::nullopt;
    inBatch_ = false;
    if (exec("COMMIT"))
        return std::nullopt;
    DatabaseError error = failure();
    exec("ROLLBACK");
    // A batch still open would take the next writes with it: the file holds what was committed.
    if (db_ && !sqlite3_get_autocommit(db_))
        close();
    return error;
}

}  // namespace qv
