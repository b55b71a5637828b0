/*
 * Checks the file-status controller against the fixture's backend: status changes, renames,
 * deletion and restore, and export counters. Each test starts from one computer whose current file
 * F1 is also the only entry in files and rows, so its row is 0. A test calls shell() and drains
 * the queue before reading the stored record back.
 */
#include "ShellFixture.h"

#include "platform/foundation/UndoManager.h"

namespace {

using qv::DatabaseValue;

class FileStatusTest : public ShellFixture {
protected:
    // F1 is stored with owner UID1 and status 40 before the file is built from it. Clearing calls
    // last keeps setup calls out of every expectation.
    FileStatusTest() : mac(addComputer("SYSA"))
    {
        backend.setValue("files/F1", fileRecord("UID1", 40, 1));
        file = fileFromRecord({}, "F1", mac.ad.filesMetadataRef.child("F1"));
        file->status = 40;
        mac.ad.currentFile = file;
        mac.ad.files = {file};
        mac.services.rows = {file};
        mac.ad.undoManager = std::make_shared<qv::UndoManager>(queue);
        queue.drain();
        mac.services.calls.clear();
    }
    // Gives -1 for a path that holds nothing, through toInt's fallback.
    std::int64_t counter(std::string_view path) { return backend.value(path).toInt(-1); }
    qv::FileStatusController& shell() { return mac.shell.fileStatus; }

    Computer& mac;
    std::shared_ptr<QVFile> file;
};

TEST_F(FileStatusTest, ChangeFileWritesANewStatusOnly)
{
    shell().changeFile(file, 50, true);
    queue.drain();
    EXPECT_EQ(file->status, 50);
    EXPECT_EQ(backend.value("files/F1/status").toInt(), 50);
    EXPECT_EQ(backend.value("files/F1/owner").toString(), "UID1");
    EXPECT_EQ(backend.value("files/F1/updated").toInt(), kTestNow);
    // Only F1's row is reloaded, and it is row 0 because rows holds F1 alone.
    EXPECT_EQ(mac.services.calls, QStringList{"reload 0"});
    EXPECT_GT(file->syncedTranscriptEvictionTime, 0);

    // An export of a file already exported writes nothing, not even `updated`.
    backend.setValue("files/F1/updated", DatabaseValue(1));
    shell().changeFile(file, 50, true);
    queue.drain();
    EXPECT_EQ(backend.value("files/F1/updated").toInt(), 1);
    // Still one call: the repeated status reloaded nothing either.
    EXPECT_EQ(mac.services.calls.size(), 1);

    // The row's own pop-up asks for no reload.
    shell().changeFile(file, 40, false);
    queue.drain();
    // No reload and no new call, because the last argument was false.
    EXPECT_EQ(mac.services.calls.size(), 1);
    // A null file only has to return without failing the test.
    shell().changeFile(nullptr, 50, true);
}

TEST_F(FileStatusTest, RenameWritesTheNameWithTheServersTime)
{
    shell().renameFile(file, "Renamed");
    queue.drain();
    EXPECT_EQ(file->name, "Renamed");
    EXPECT_EQ(backend.value("files/F1/name").toString(), "Renamed");
    EXPECT_EQ(backend.value("files/F1/updated").toInt(), kTestNow);
    EXPECT_EQ(backend.value("files/F1/status").toInt(), 40);
}

TEST_F(FileStatusTest, DeleteAndRestoreMarkTheRecordAndTakeTheRowOutLater)
{
    shell().deleteFile(file);
    queue.drain();
    EXPECT_EQ(file->deleted, 1);
    EXPECT_EQ(backend.value("files/F1/deleted").toInt(), kTestNow);
    EXPECT_TRUE(mac.services.calls.isEmpty());
    // Nothing happens until kFileRowRemovalDelay has passed. Then the row goes through
    // removeThenSearch, which also erases it from rows.
    queue.advance(qv::kFileRowRemovalDelay);
    EXPECT_EQ(mac.services.calls, QStringList{"removeThenSearch 0"});

    // F1 goes back in as row 0, since removeThenSearch erased it.
    mac.services.rows = {file};
    shell().restoreFile(file);
    queue.advance(qv::kFileRowRemovalDelay);
    EXPECT_EQ(file->deleted, 0);
    // Restoring clears the deleted field rather than writing zero to it.
    EXPECT_TRUE(backend.value("files/F1/deleted").isNull());
    EXPECT_EQ(backend.value("files/F1/status").toInt(), 40);
    // Two in all, one from the delete and one from the restore, so a restore also takes the row
    // out after the delay.
    EXPECT_EQ(mac.services.count("removeThenSearch 0"), 2);
}

TEST_F(FileStatusTest, ExportCountsByType)
{
    shell().incrementExportCountForType(qv::ExportTypeSubRip, file);
    shell().incrementExportCountForType(qv::ExportTypeSubRip, file);
    shell().incrementExportCountForType(qv::ExportTypeWord, nullptr);
    // Codes outside 0 to 9 count as "unknown". Code 10 here has a file and code -1 has none, so
    // F1's unknown count is 1 and the global one is 2.
    shell().incrementExportCountForType(10, file);
    shell().incrementExportCountForType(-1, nullptr);
    queue.drain();
    EXPECT_EQ(counter("files/F1/export_count/subrip"), 2);
    EXPECT_EQ(counter("stats/export_count/subrip"), 2);
    // A null file touches only the global counter, so F1's word counter stays absent.
    EXPECT_EQ(counter("files/F1/export_count/word"), -1);
    EXPECT_EQ(counter("stats/export_count/word"), 1);
    EXPECT_EQ(counter("files/F1/export_count/unknown"), 1);
    EXPECT_EQ(counter("stats/export_count/unknown"), 2);
}

TEST_F(FileStatusTest, CaptionModeCountersAndWrapping)
{
    shell().logCaptionExportTypeIsAuto(true);
    shell().logCaptionExportTypeIsAuto(false);
    // Starts the PDF counter at the 32-bit maximum.
    backend.setValue("stats/export_count/pdf", std::int64_t(2147483647));
    shell().incrementExportCountForType(qv::ExportTypePDF, nullptr);
    queue.drain();
    EXPECT_EQ(counter("stats/export_count/caption_auto"), 1);
    EXPECT_EQ(counter("stats/export_count/caption_sentences"), 1);
    // The sentences mode is also counted per account, under the current user's UID.
    EXPECT_EQ(counter("stats/export_count/caption_sentences_users/UID1"), 1);
    // One more than 2147483647 wraps to the 32-bit minimum instead of growing into 64 bits.
    EXPECT_EQ(counter("stats/export_count/pdf"), -2147483648LL);
}

TEST(ExportTypeKeyTest, NamesEveryCode)
{
    const std::vector<const char*> keys = {"avid_ds", "avid_script", "fcpx_xml", "fcpx_roundtrip", "itunes_timed_text",
                                           "pdf",     "plain_text",  "print",    "subrip",         "word"};
    // Codes 0 to 9 map, in order, onto the keys above.
    for (int32_t code = 0; code < 10; ++code)
        EXPECT_STREQ(qv::FileStatusController::exportTypeKey(code), keys[size_t(code)]);
    EXPECT_STREQ(qv::FileStatusController::exportTypeKey(10), "unknown");
    EXPECT_STREQ(qv::FileStatusController::exportTypeKey(-1), "unknown");
}

}  // namespace
