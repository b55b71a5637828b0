/*
 * Applies a user's change of a file's status, name or deleted mark to the in-memory QVFile first,
 * then writes it through FileRecordChanges. It also touches the synced-transcript cache and
 * schedules the files table update on the main queue. Those queued updates hold the file weakly
 * and look its row up when they run, so a file gone from the search results by then causes no
 * table change. The export counters are incremented under the file's record and under the
 * statistics node.
 */
#include "app/FileStatusController.h"

#include "app/AccountNodes.h"
#include "model/AppDelegate.h"
#include "app/ShellServices.h"
#include "app/SyncedTranscriptCache.h"
#include "app/FileRecordChanges.h"
#include "platform/foundation/UndoManager.h"

#include <algorithm>

namespace qv {
namespace {

std::optional<std::size_t> rowOf(ShellServices& services, const std::shared_ptr<QVFile>& file)
{
    auto& rows = services.filesSearchResults();
    auto row = std::find(rows.begin(), rows.end(), file);
    // A null file gives no row, even when the results hold a null entry.
    if (!file || row == rows.end())
        return std::nullopt;
    return std::size_t(row - rows.begin());
}

}  // namespace

FileStatusController::FileStatusController(AppDelegate& ad, ShellServices& services, Dispatcher& mainQueue,
                                           SyncedTranscriptCache& cache, FileRecordChanges& changes)
    : ad_(ad), services_(services), mainQueue_(mainQueue), cache_(cache), changes_(changes)
{
}

const char* FileStatusController::exportTypeKey(int32_t type)
{
    static constexpr const char* kKeys[] = {"avid_ds", "avid_script", "fcpx_xml", "fcpx_roundtrip", "itunes_timed_text",
                                            "pdf",     "plain_text",  "print",    "subrip",         "word"};
    // Negative codes turn into large unsigned values: -1 becomes 4294967295, which fails the test
    // and gives "unknown". A code of 9 gives "word".
    const auto index = static_cast<std::uint32_t>(type);
    return index <= 9 ? kKeys[index] : "unknown";
}

void FileStatusController::changeFile(const std::shared_ptr<QVFile>& file, int64_t status, bool updateUI)
{
    // Setting the current status writes nothing and refreshes nothing.
    if (!file || file->status == status)
        return;
    file->status = status;
    changes_.change(file, {{"status", DatabaseValue(status)}});
    cache_.updateCurrentFileTimestamp();
    const bool undoOrRedo = ad_.undoManager && (ad_.undoManager->isUndoing() || ad_.undoManager->isRedoing());
    // The row is reloaded when asked to, or whenever the change comes from undo or redo.
    if (!updateUI && !undoOrRedo)
        return;
    std::weak_ptr<QVFile> weak = file;
    mainQueue_.async([this, weak] {
        if (auto row = rowOf(services_, weak.lock()))
            services_.filesTableReloadRow(*row);
    });
}

void FileStatusController::renameFile(const std::shared_ptr<QVFile>& file, const QString& name)
{
    if (!file)
        return;
    file->name = name;
    changes_.change(file, {{"name", DatabaseValue(name.toStdString())}, {"updated", DatabaseValue::serverTimestamp()}});
}

void FileStatusController::deleteFile(const std::shared_ptr<QVFile>& file)
{
    if (!file)
        return;
    // The stored value is the server's time, while the in-memory mark is 1; the loader treats any
    // deleted child as deleted.
    file->deleted = 1;
    changes_.change(file, {{"deleted", DatabaseValue::serverTimestamp()}});
    cache_.removeFileFromSyncedTranscripts(file);
    cache_.updateCurrentFileTimestamp();
    removeRowLater(file);
}

void FileStatusController::restoreFile(const std::shared_ptr<QVFile>& file)
{
    if (!file)
        return;
    file->deleted = 0;
    // Writes an empty value at deleted; the loader reads a record as deleted only while it has
    // that child.
    changes_.change(file, {{"deleted", DatabaseValue()}});
    cache_.updateCurrentFileTimestamp();
    removeRowLater(file);
}

void FileStatusController::removeRowLater(const std::shared_ptr<QVFile>& file)
{
    std::weak_ptr<QVFile> weak = file;
    // After the delay, the row is found by the file's current place in the results.
    mainQueue_.after(kFileRowRemovalDelay, [this, weak] {
        if (auto row = rowOf(services_, weak.lock()))
            services_.filesTableRemoveRowThenSearch(*row);
    });
}

void FileStatusController::incrementExportCountForType(int32_t type, const std::shared_ptr<QVFile>& file)
{
    const std::string key = exportTypeKey(type);
    // The file's own counter is incremented only when a file is given; the statistics counter
    // always is.
    if (file)
        incrementCounter(file->fileMetadataRef.child("export_count/" + key));
    incrementCounter(ad_.statsMetadataRef.child("export_count/" + key));
}

void FileStatusController::logCaptionExportTypeIsAuto(bool isAuto)
{
    const DatabaseReference counters = ad_.statsMetadataRef.child("export_count");
    if (isAuto) {
        incrementCounter(counters.child("caption_auto"));
        return;
    }
    incrementCounter(counters.child("caption_sentences"));
    // Sentence captions also count per user, but only while someone is signed in.
    if (ad_.currentUser)
        incrementCounter(counters.child("caption_sentences_users/" + ad_.currentUser->uid));
}

}  // namespace qv
