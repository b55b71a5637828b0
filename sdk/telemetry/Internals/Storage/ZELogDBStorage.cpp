/*
 * Keeps logs waiting to be sent in one SQLite table and hands them out in batches. The constructor
 * opens the store, then moves in the rows of any store or folder that was set aside. Saving
 * archives a log to Base64 text and inserts it; a full store evicts lower-priority rows until the
 * insert succeeds. Loading picks ids by priority and age, reads them inside one transaction, and
 * reserves them in `batches_` under the group id plus a fresh batch id until
 * `deleteLogsWithBatchId` removes them. `decoded_` carries a log decoded at save time to the first
 * load of its row.
 */
#include "sdk/telemetry/Internals/Storage/ZELogDBStorage.h"

#include "sdk/telemetry/Internals/Model/CommonSchema/ZECommonSchemaLog.h"
#include "sdk/telemetry/Internals/Util/ZELogger.h"
#include "sdk/telemetry/Internals/Util/ZEUtility.h"
#include "sdk/telemetry/Internals/Util/Platform/ZECrypto.h"
#include "sdk/telemetry/Internals/Util/Platform/ZEUuid.h"

#include <sqlite3.h>

#include <algorithm>

namespace ze {

namespace {

// Length of a UUID string (8-4-4-4-12 hex digits with hyphens); `batchKeysOfGroup` uses it to
// split a batch key back into group id and batch id.
constexpr std::size_t kBatchIdLength = 36;
// Decoded logs kept for the rows stored last: a few batches of a busy unit.
constexpr std::size_t kKeptDecodedLogs = 256;

// Puts the separator only between ids: {3, 7} with "','" gives "3','7", which the log messages
// wrap in quotes as '3','7'.
std::string joined(const std::vector<std::int64_t>& ids, const std::string& separator)
{
    std::string out;
    for (const auto id : ids) {
        out += (out.empty() ? "" : separator) + std::to_string(id);
    }
    return out;
}

// The text of a column that holds text; nothing for NULL or any other type.
std::optional<std::string_view> text(sqlite3_stmt* statement, int index)
{
    // A NULL column, such as the token of a plain log, gives nothing rather than an empty string.
    if (sqlite3_column_type(statement, index) != SQLITE_TEXT) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    // The length comes from `sqlite3_column_bytes`, and a null pointer becomes an empty view; the
    // view is valid only until the statement is stepped again.
    return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

// The columns every reading of logs selects, in the order `storedLogFromStatement` reads them.
const std::string& storedLogColumns()
{
    // Built once; indexes 0, 1 and 2 of these columns are what `storedLogFromStatement` reads.
    static const std::string columns = ZEFormat("\"%@\", \"%@\", \"%@\"", "id", "log", "targetToken");
    return columns;
}

} // namespace

ZELogDBStorage::ZELogDBStorage()
{
    // The store must exist before anything is moved into it. Each import goes through
    // `saveArchivedLog`, so the cap and eviction apply to imported rows as well.
    initWithSchema(logsSchema(), kZELogDatabaseSchemaVersion, kZELogDatabaseFileName);
    if (storeSetAside()) {
        takeLogsOfStoreAt(*storeSetAside());
    }
    if (unwritableStore()) {
        takeLogsOfStoreAt(*unwritableStore());
    }
    if (const auto folder = ZEUtility::takeFolderSetAside()) {
        takeLogsOfStoreAt(*folder / kZELogDatabaseFileName);
    }
}

void ZELogDBStorage::takeLogsOfStoreAt(const std::filesystem::path& file)
{
    // Ordering by id re-inserts the old rows oldest first, so they keep their relative age under
    // new ids.
    const auto rows = rowsOfStoreAt(file,
        ZEFormat("SELECT \"%@\", \"%@\", \"%@\", \"%@\", \"%@\" FROM \"%@\" ORDER BY \"%@\"", "groupId", "log", "targetToken",
            "targetKey", "priority", kZELogTableName, "id"));
    // A store that cannot be read contributes nothing.
    if (!rows) {
        return;
    }
    // Accepts only the string alternative; NULL or numeric cells give nothing.
    const auto text = [](const ZEDBValue& value) {
        return std::holds_alternative<std::string>(value) ? std::optional(std::get<std::string>(value)) : std::nullopt;
    };
    std::size_t taken = 0;
    for (const auto& row : *rows) {
        // Rows without five columns, a text group id or a text log are skipped, and they are not
        // counted as taken.
        if (row.size() != 5 || !text(row[0]) || !text(row[1])) {
            continue;
        }
        ZEArchivedLog archived;
        archived.text = *text(row[1]);
        archived.encryptedToken = text(row[2]);
        archived.targetKey = text(row[3]);
        // Either a token or a key selects the five-column insert. Rows that had neither are stored
        // as plain logs.
        archived.commonSchema = archived.encryptedToken || archived.targetKey;
        const auto* priority = std::get_if<std::int64_t>(&row[4]);
        // A missing or non-integer priority falls back to `ZEFlagsNormal`; each `true` from the
        // save adds one to `taken`.
        taken += saveArchivedLog(archived, *text(row[0]), priority ? static_cast<std::uint64_t>(*priority) : ZEFlagsNormal);
    }
    ZELogInfo(kZELogTag, "%lu of the %lu logs of %@ are stored again, to be sent.", static_cast<unsigned long>(taken),
        static_cast<unsigned long>(rows->size()), file.string());
}

ZEDBSchema ZELogDBStorage::logsSchema()
{
    // An AUTOINCREMENT id never goes down, which is what lets eviction and loading treat a smaller
    // id as an older log.
    return {{kZELogTableName,
        {{"id", {"INTEGER", "PRIMARY KEY", "AUTOINCREMENT"}},
            {"groupId", {"TEXT", "NOT NULL"}},
            {"log", {"TEXT", "NOT NULL"}},
            {"targetToken", {"TEXT"}},
            {"targetKey", {"TEXT"}},
            {"priority", {"INTEGER"}}}}};
}

std::string ZELogDBStorage::buildKeyFormatWithCount(std::size_t count)
{
    // For example, a count of 3 gives "(?,?,?)" and a count of 0 gives "()".
    std::string out = "(";
    for (std::size_t i = 0; i < count; ++i) {
        out += i == 0 ? "?" : ",?";
    }
    return out + ")";
}

bool ZELogDBStorage::saveLog(const std::shared_ptr<ZEAbstractLog>& log, const std::string& groupId, std::uint64_t flags)
{
    // A null log returns false without touching `dropped_`. A log that fails to archive reaches
    // `saveArchivedLog` as nothing and is counted there.
    return log && saveArchivedLog(archiveLog(log), groupId, flags);
}

std::optional<ZEArchivedLog> ZELogDBStorage::archiveLog(const std::shared_ptr<ZEAbstractLog>& log)
{
    if (!log) {
        return std::nullopt;
    }
    const auto archive = ZEUtility::archiveKeyedData(log);
    if (!archive) {
        return std::nullopt;
    }
    ZEArchivedLog archived;
    // The stored text is the archive in Base64. `decoded` is unarchived again from the same bytes
    // on the caller's thread, so the first load of the row need not decode it.
    archived.text = crypto::base64Encode(*archive);
    archived.decoded = ZEUtility::unarchiveKeyedData<ZEAbstractLog>(archive);
    if (dynamic_cast<const ZECommonSchemaLog*>(log.get())) {
        archived.commonSchema = true;
        const auto tokens = log->transmissionTargetTokens();
        // Only the first token of the log's token set is stored.
        const std::optional<std::string> token = tokens && !tokens->empty() ? std::optional(*tokens->begin()) : std::nullopt;
        // Without a token, both the encrypted token and the target key come from an absent value.
        archived.encryptedToken = token ? targetTokenEncrypter_.encryptString(*token) : std::nullopt;
        archived.targetKey = ZEUtility::targetKeyFromTargetToken(token);
    }
    return archived;
}

const std::string& ZELogDBStorage::insertion(const ZEArchivedLog& archived, const std::string& groupId, std::uint64_t flags,
    ZEStorageBindableArray& values)
{
    static const std::string insertWithTarget
        = ZEFormat("INSERT INTO \"%@\" (\"%@\", \"%@\", \"%@\", \"%@\", \"%@\") VALUES (?, ?, ?, ?, ?)",
            kZELogTableName, "groupId", "log", "targetToken", "targetKey", "priority");
    static const std::string insertPlain
        = ZEFormat("INSERT INTO \"%@\" (\"%@\", \"%@\", \"%@\") VALUES (?, ?, ?)", kZELogTableName, "groupId", "log", "priority");
    // The bind order must match the column list: groupId, log, then targetToken and targetKey for
    // common-schema logs only, then priority.
    values.addString(groupId);
    values.addString(archived.text);
    if (archived.commonSchema) {
        values.addString(archived.encryptedToken);
        values.addString(archived.targetKey);
    }
    // Only the low byte of the flags is stored as the priority; flags 0x102 store 2.
    values.addNumber(static_cast<std::int64_t>(flags & 0xFF));
    // Both statements are function statics, so the returned reference stays valid after the call.
    return archived.commonSchema ? insertWithTarget : insertPlain;
}

bool ZELogDBStorage::fitsInStore(const ZEArchivedLog& archived) const
{
    // Only the Base64 text is measured against the cap. With 100 pages of 4096 bytes, a text of
    // 409600 bytes or more is refused.
    return static_cast<std::int64_t>(archived.text.size()) < appliedMaxPageCount() * pageSize();
}

std::vector<bool> ZELogDBStorage::saveArchivedLogs(const std::vector<ZEArchivedLogWithFlags>& logs, const std::string& groupId)
{
    // If any entry has no archive, the whole list takes the one-by-one path.
    const bool allArchived = std::all_of(logs.begin(), logs.end(), [](const auto& entry) { return entry.log.has_value(); });
    if (logs.size() > 1 && allArchived) {
        // A commit writes the pages every insert touches (the table's root, its sequence, the
        // file's header) once, however many rows it holds.
        std::vector<std::int64_t> ids;
        const int result = executeQueryUsingBlock([&](sqlite3* db) {
            // A single oversized log aborts before BEGIN with SQLITE_TOOBIG. The whole list then
            // takes the one-by-one path, where that log alone is refused.
            if (!std::all_of(logs.begin(), logs.end(), [this](const auto& entry) { return fitsInStore(*entry.log); })) {
                return SQLITE_TOOBIG;
            }
            int code = executeRepeatedNonSelectionQuery("BEGIN", db, nullptr);
            for (std::size_t i = 0; code == SQLITE_OK && i < logs.size(); ++i) {
                ZEStorageBindableArray values;
                const std::string& insert = insertion(*logs[i].log, groupId, logs[i].flags, values);
                code = executeRepeatedNonSelectionQuery(insert, db, &values);
                // An id is pushed even after a failed insert, but ids are read only when
                // everything committed, so `ids[i]` always belongs to `logs[i]`.
                ids.push_back(static_cast<std::int64_t>(sqlite3_last_insert_rowid(db)));
            }
            if (code == SQLITE_OK) {
                code = executeRepeatedNonSelectionQuery("COMMIT", db, nullptr);
            }
            // Autocommit being off means BEGIN took effect and neither COMMIT nor SQLite's own
            // rollback ended it, so the open transaction must be rolled back here.
            if (code != SQLITE_OK && !sqlite3_get_autocommit(db)) {
                executeRepeatedNonSelectionQuery("ROLLBACK", db, nullptr);
            }
            return code;
        });
        if (result == SQLITE_OK) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                ZELogVerbose(kZELogTag, "Log is stored with id: '%ld'", static_cast<long>(ids[i]));
                // Decoded logs are kept only after COMMIT, because ids from a rolled-back
                // transaction may be handed out again.
                keepDecoded(ids[i], *logs[i].log);
            }
            return std::vector<bool>(logs.size(), true);
        }
        // A full store makes room for each log by itself, as it would have for each alone.
    }
    return ZEStorage::saveArchivedLogs(logs, groupId);
}

bool ZELogDBStorage::saveArchivedLog(const std::optional<ZEArchivedLog>& archived, const std::string& groupId,
    std::uint64_t flags)
{
    // A log that could not be archived counts as dropped.
    if (!archived) {
        ++dropped_;
        return false;
    }
    // This is the same low byte that `insertion` binds, reused to select eviction candidates.
    const std::int64_t priority = static_cast<std::int64_t>(flags & 0xFF);
    const std::string& base64 = archived->text;
    ZEStorageBindableArray values;
    const std::string& insert = insertion(*archived, groupId, flags, values);

    const int result = executeQueryUsingBlock([&](sqlite3* db) {
        // SQLITE_ERROR is not SQLITE_FULL, so the insert is never tried and the log is counted as
        // dropped at the end.
        if (!fitsInStore(*archived)) {
            ZELogError(kZELogTag, "Log is too large (%tu bytes) to store in database. Current maximum database size is %tu bytes.",
                base64.size(), appliedMaxPageCount() * pageSize());
            return SQLITE_ERROR;
        }
        int code = executeRepeatedNonSelectionQuery(insert, db, &values);
        // Every result other than SQLITE_FULL ends here; errors are returned as they are.
        if (code != SQLITE_FULL) {
            if (code == SQLITE_OK) {
                ZELogVerbose(kZELogTag, "Log is stored with id: '%ld'", static_cast<long>(sqlite3_last_insert_rowid(db)));
                keepDecoded(sqlite3_last_insert_rowid(db), *archived);
            }
            return code;
        }
        ZEStorageBindableArray priorityValue;
        priorityValue.addNumber(priority);
        // Candidates have equal or lower priority, lowest first and then oldest. For a new
        // priority-2 log and rows (5, p1), (3, p2), (9, p3), the order is 5 then 3; row 9 is never
        // evicted. The list is taken once, before any deletion.
        const auto candidates = executeSelectionQuery(
            ZEFormat("SELECT \"%@\" FROM \"%@\" WHERE \"%@\" <= ? ORDER BY \"%@\" ASC, \"%@\" ASC", "id", kZELogTableName,
                "priority", "priority", "id"),
            db, nullptr, &priorityValue);
        long deleted = 0;
        bool deletionFailed = false;
        for (const auto& row : candidates) {
            if (row.empty() || !std::holds_alternative<std::int64_t>(row[0])) {
                continue;
            }
            const std::int64_t id = std::get<std::int64_t>(row[0]);
            // Rows are deleted one at a time and the insert is retried after each, so no more rows
            // are evicted than the new log needs.
            const int deletion = deleteLogsFromDBWithIds({id}, db);
            if (deletion != SQLITE_OK) {
                // On a full disk even a deletion may find no room.
                ZELogError(kZELogTag,
                    "Storage is full and a log with equal or lower priority could not be deleted to make room (result %d); discarding the log.",
                    deletion);
                code = deletion;
                deletionFailed = true;
                break;
            }
            ++deleted;
            // Every evicted log adds to `dropped_`, separately from the new log if it still fails.
            ++dropped_;
            ZELogDebug(kZELogTag, "Deleted a log with id %@ to store a new log.", id);
            code = executeRepeatedNonSelectionQuery(insert, db, &values);
            // The loop stops at success or at any error other than SQLITE_FULL.
            if (code != SQLITE_FULL) {
                break;
            }
        }
        if (deleted > 0) {
            ZELogDebug(kZELogTag, "Log storage was over capacity, %ld oldest log(s) with equal or lower priority deleted.", deleted);
        }
        if (code == SQLITE_OK) {
            ZELogVerbose(kZELogTag, "Log is stored with id: '%ld'", static_cast<long>(sqlite3_last_insert_rowid(db)));
            keepDecoded(sqlite3_last_insert_rowid(db), *archived);
        } else if (code == SQLITE_FULL && !deletionFailed) {
            ZELogError(kZELogTag, "Storage is full and no logs with equal or lower priority exist; discarding the log.");
        }
        return code;
    });
    // Every failed path above, including too large, still full or a failed deletion, counts the
    // new log once more.
    if (result != SQLITE_OK) {
        ++dropped_;
    }
    return result == SQLITE_OK;
}

std::size_t ZELogDBStorage::countLogs()
{
    // An empty condition counts every row of the table.
    return countEntriesForTable(kZELogTableName, "", nullptr);
}

std::vector<std::string> ZELogDBStorage::batchKeysOfGroup(const std::string& groupId) const
{
    std::vector<std::string> keys;
    for (const auto& [key, ids] : batches_) {
        // Keys must be exactly the group id plus a UUID. With group "a", the key "ab" + UUID is 38
        // characters, not 37, so another group's batches never match.
        if (key.size() == groupId.size() + kBatchIdLength && key.compare(0, groupId.size(), groupId) == 0
            && ZEUuid::fromString(std::string_view(key).substr(groupId.size()))) {
            keys.push_back(key);
        }
    }
    return keys;
}

ZELogArray ZELogDBStorage::deleteLogsWithGroupId(const std::string& groupId)
{
    ZEStorageBindableArray values;
    values.addString(groupId);
    // Logs are read before the delete so they can be returned; `logsWithQuery` leaves out rows
    // that cannot be decoded.
    const auto stored = logsWithQuery(
        ZEFormat("SELECT %@ FROM \"%@\" WHERE \"%@\" = ?", storedLogColumns(), kZELogTableName, "groupId"), values);
    const int result = executeQueryUsingBlock([&](sqlite3* db) {
        return executeNonSelectionQuery(ZEFormat("DELETE FROM \"%@\" WHERE \"%@\" = ?", kZELogTableName, "groupId"), db, &values);
    });
    const std::string description = ZEFormat("Deletion of log(s) by %@ with value(s) '%@'", "groupId", groupId);
    if (result == SQLITE_OK) {
        ZELogVerbose(kZELogTag, "%@ succeeded.", description);
    } else {
        ZELogError(kZELogTag, "%@ failed.", description);
    }
    // The group's reservations are dropped whether or not the delete succeeded.
    for (const auto& key : batchKeysOfGroup(groupId)) {
        batches_.erase(key);
    }
    ZELogArray logs;
    for (const auto& entry : stored) {
        logs.push_back(entry.log);
    }
    return logs;
}

void ZELogDBStorage::deleteLogsWithBatchId(const std::string& batchId, const std::string& groupId)
{
    // The key is built the same way `loadLogsWithGroupId` stores it: group id followed by batch
    // id.
    const auto found = batches_.find(groupId + batchId);
    if (found == batches_.end() || found->second.empty()) {
        return;
    }
    // Logs that could not be deleted stay reserved, so that they are not loaded and sent again.
    if (deleteLogsFromDBWithColumnValues(found->second)) {
        batches_.erase(found);
    }
}

bool ZELogDBStorage::deleteLogsFromDBWithColumnValues(const std::vector<std::int64_t>& ids)
{
    const int result = executeQueryUsingBlock([&](sqlite3* db) { return deleteLogsFromDBWithIds(ids, db); });
    return result == SQLITE_OK;
}

int ZELogDBStorage::deleteLogsFromDBWithIds(const std::vector<std::int64_t>& ids, sqlite3* db)
{
    ZEStorageBindableArray values;
    for (const auto id : ids) {
        values.addNumber(id);
    }
    const int result = executeNonSelectionQuery(
        ZEFormat("DELETE FROM \"%@\" WHERE \"%@\" IN %@", kZELogTableName, "id", buildKeyFormatWithCount(ids.size())), db, &values);
    const std::string description = ZEFormat("Deletion of log(s) by %@ with value(s) '%@'", "id", joined(ids, "','"));
    if (result == SQLITE_OK) {
        ZELogVerbose(kZELogTag, "%@ succeeded.", description);
    } else {
        ZELogError(kZELogTag, "%@ failed.", description);
    }
    return result;
}

bool ZELogDBStorage::loadLogsWithGroupId(const std::string& groupId, std::uint64_t limit,
    const std::vector<std::string>& excludedTargetKeys, const ZELoadDataCompletionHandler& completion)
{
    std::vector<std::int64_t> excludedIds;
    // Ids reserved by batches still pending for this group are excluded, so a log is not handed
    // out twice.
    for (const auto& key : batchKeysOfGroup(groupId)) {
        const auto& ids = batches_.at(key);
        excludedIds.insert(excludedIds.end(), ids.begin(), ids.end());
    }
    ZEStorageBindableArray values;
    values.addString(groupId);
    // Placeholders are bound in the order they appear: groupId, the target keys, the excluded ids,
    // and finally the limit.
    std::string condition = ZEFormat("\"%@\" = ?", "groupId");
    if (!excludedTargetKeys.empty()) {
        condition += ZEFormat(" AND \"%@\" NOT IN %@", "targetKey", buildKeyFormatWithCount(excludedTargetKeys.size()));
        for (const auto& key : excludedTargetKeys) {
            values.addString(key);
        }
    }
    if (!excludedIds.empty()) {
        condition += ZEFormat(" AND \"%@\" NOT IN %@", "id", buildKeyFormatWithCount(excludedIds.size()));
        for (const auto id : excludedIds) {
            values.addNumber(id);
        }
    }
    // A negative limit is none; one row past the batch tells whether more are waiting.
    values.addNumber(limit >= static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(limit) + 1);
    const std::string query = ZEFormat("SELECT \"%@\" FROM \"%@\" WHERE %@ ORDER BY \"%@\" DESC, \"%@\" ASC LIMIT ?", "id",
        kZELogTableName, condition, "priority", "id");

    // The order is found on ids alone, so that sorting does not carry every log's text; one read
    // transaction holds the batch, for one snapshot and one lock rather than one per row.
    std::vector<StoredLog> read;
    executeQueryUsingBlock([&](sqlite3* db) {
        // If BEGIN fails, nothing is read and `read` stays empty.
        int result = executeRepeatedNonSelectionQuery("BEGIN", db, nullptr);
        if (result != SQLITE_OK) {
            return result;
        }
        std::vector<std::int64_t> selected;
        result = executeRepeatedSelectionQuery(query, db, &values,
            [&selected](sqlite3_stmt* statement) { selected.push_back(sqlite3_column_int64(statement, 0)); });
        if (result == SQLITE_OK) {
            // Rows are read one by one in the order the id selection chose.
            result = readLogsWithIds(selected, db, read);
        }
        // COMMIT runs even after a failed read so the transaction is always ended; the first error
        // wins.
        const int ended = executeRepeatedNonSelectionQuery("COMMIT", db, nullptr);
        return result != SQLITE_OK ? result : ended;
    });
    // Unreadable rows are deleted and removed before counting. With a limit of 50 and 51 rows
    // selected, one bad row leaves 50, and `more` becomes false.
    auto stored = readableLogs(std::move(read));
    // With a limit of 50 and 51 readable rows, the extra row is cut and true is returned.
    const bool more = stored.size() > limit;
    if (more) {
        stored.resize(static_cast<std::size_t>(limit));
    }
    ZELogArray logs;
    std::optional<std::string> batchId;
    if (!stored.empty()) {
        // A batch id is made only when there is something to send; the ids are reserved under
        // group id plus batch id.
        batchId = ZEUuid::create().UUIDString();
        std::vector<std::int64_t> ids;
        for (const auto& entry : stored) {
            ids.push_back(entry.id);
            logs.push_back(entry.log);
        }
        batches_[groupId + *batchId] = ids;
        ZELogVerbose(kZELogTag, "Load log(s) with id(s) '%@' as batch Id:%@", joined(ids, "','"), *batchId);
    }
    // The completion also runs for an empty load, with no logs and no batch id.
    if (completion) {
        completion(logs, batchId);
    }
    return more;
}

std::vector<ZELogDBStorage::StoredLog> ZELogDBStorage::logsWithQuery(const std::string& query,
    const ZEStorageBindableArray& values)
{
    std::vector<StoredLog> read;
    // The query's result code is ignored; whatever rows were read before a failure are returned.
    executeQueryUsingBlock([&](sqlite3* db) {
        return executeRepeatedSelectionQuery(
            query, db, &values, [&](sqlite3_stmt* statement) { read.push_back(storedLogFromStatement(statement)); });
    });
    return readableLogs(std::move(read));
}

int ZELogDBStorage::readLogsWithIds(const std::vector<std::int64_t>& ids, sqlite3* db, std::vector<StoredLog>& read)
{
    // Built once; each id selects at most one row.
    static const std::string query
        = ZEFormat("SELECT %@ FROM \"%@\" WHERE \"%@\" = ?", storedLogColumns(), kZELogTableName, "id");
    for (const auto id : ids) {
        ZEStorageBindableArray value;
        value.addNumber(id);
        const int result = executeRepeatedSelectionQuery(
            query, db, &value, [&](sqlite3_stmt* statement) { read.push_back(storedLogFromStatement(statement)); });
        if (result != SQLITE_OK) {
            return result;
        }
    }
    return SQLITE_OK;
}

void ZELogDBStorage::keepDecoded(std::int64_t id, const ZEArchivedLog& archived)
{
    // An archive without a decoded log keeps nothing.
    if (!archived.decoded) {
        return;
    }
    // If a row id is reused, its entry is replaced rather than duplicated.
    decoded_.insert_or_assign(id, DecodedLog{archived.text, archived.decoded});
    if (decoded_.size() > kKeptDecodedLogs) {
        // A `std::map` is ordered by id, so past 256 entries the smallest id, the oldest stored
        // row, is forgotten.
        decoded_.erase(decoded_.begin());
    }
}

ZELogDBStorage::StoredLog ZELogDBStorage::storedLogFromStatement(sqlite3_stmt* statement)
{
    StoredLog stored;
    stored.id = sqlite3_column_int64(statement, 0);
    const auto archived = text(statement, 1);
    // A kept log is handed out once: whoever loads it may change it, and a later load of the
    // same row decodes it afresh.
    if (const auto kept = decoded_.find(stored.id); kept != decoded_.end()) {
        // The kept log is used only if the row's text still matches, so a reused id never yields a
        // log from other contents.
        if (archived && kept->second.text == *archived) {
            stored.log = std::move(kept->second.log);
        }
        decoded_.erase(kept);
    }
    if (!stored.log) {
        // A missing text gives no data, and the result is checked right after.
        const auto data = archived ? crypto::base64DecodeIgnoringUnknown(*archived) : std::nullopt;
        stored.log = ZEUtility::unarchiveKeyedData<ZEAbstractLog>(data);
    }
    if (!stored.log) {
        ZELogError(kZELogTag, "Deserialization failed for log with Id %@", stored.id);
        return stored;
    }
    // A NULL token column, as on plain logs, adds no token.
    if (const auto token = text(statement, 2)) {
        if (token->empty()) {
            ZELogError(kZELogTag, "Unexpected empty target token for log with Id %@.", stored.id);
        } else if (const auto decrypted = targetTokenEncrypter_.decryptString(std::string(*token))) {
            stored.log->addTransmissionTargetToken(*decrypted);
        } else {
            ZELogError(kZELogTag, "Failed to decrypt the target token for log with Id %@.", stored.id);
        }
    }
    return stored;
}

std::vector<ZELogDBStorage::StoredLog> ZELogDBStorage::readableLogs(std::vector<StoredLog> logs)
{
    std::vector<std::int64_t> unreadable;
    // Unreadable entries are removed from the list, and their ids are collected for deletion.
    std::erase_if(logs, [&unreadable](const StoredLog& entry) {
        if (!entry.log) {
            unreadable.push_back(entry.id);
        }
        return !entry.log;
    });
    if (!unreadable.empty()) {
        // The deletion result is ignored; callers get only readable logs either way.
        deleteLogsFromDBWithColumnValues(unreadable);
    }
    return logs;
}

void ZELogDBStorage::customizeDatabase(sqlite3* db)
{
    // The index serves the priority ordering used by eviction and by loading.
    createPriorityIndex(db);
}

void ZELogDBStorage::migrateDatabase(sqlite3* db, unsigned fromVersion)
{
    (void)fromVersion;
    // Every migration, from any version, drops the table with all its logs and rebuilds the table
    // and the priority index.
    executeNonSelectionQuery(ZEFormat("DROP TABLE \"%@\";", kZELogTableName), db, nullptr);
    createTablesWithSchema(logsSchema(), db);
    createPriorityIndex(db);
}

int ZELogDBStorage::createPriorityIndex(sqlite3* db)
{
    // The index is on priority alone; ties are ordered by the id primary key.
    return executeNonSelectionQuery(
        ZEFormat("CREATE INDEX \"ix_%@_%@\" ON \"%@\" (\"%@\")", kZELogTableName, "priority", kZELogTableName, "priority"),
        db, nullptr);
}

} // namespace ze
