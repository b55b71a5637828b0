/*
 * Tests the files list at two levels: the pure search filter over text and status, and
 * QVFilesViewController with its rows on a view that is actually shown. The fixture uses a manual
 * dispatcher for deferred work and a recording host that logs each call as a string. Each fixture
 * test adds files to the delegate, runs a search and drains the queue. It then checks rows, the
 * selection, the covering messages, thumbnails, renames and the host calls. Table reloads and
 * search resets happen on a later turn, so any check made before a drain still sees the old state.
 */
#include "app/widgets/FilesSearch.h"
#include "app/widgets/QVFilesViewController.h"
#include "app/widgets/QVTableCellViewFile.h"

#include "RecordingHost.h"
#include "WidgetsTestSupport.h"
#include "model/AppDelegate.h"
#include "model/QVFile.h"
#include "model/QVMediaFile.h"
#include "platform/foundation/ManualDispatcher.h"
#include "platform/rtdb/DatabaseBackend.h"
#include "platform/rtdb/DatabaseClient.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Passed as `deleted` to mark a file as deleted; with the default 0 a file is live, listed by
// every filter except -1.
constexpr std::int64_t kNow = 1'700'000'000'000;

std::shared_ptr<QVFile> makeFile(const QString& uuid, const QString& name, std::int64_t status, std::int64_t deleted = 0)
{
    auto file = std::make_shared<QVFile>();
    file->uuid = uuid;
    file->name = name;
    file->status = status;
    file->deleted = deleted;
    file->fileType = QVFileTypeVideoFile;
    // In milliseconds: 3,723,000 ms is 3,723 s, which the row test below expects to see as 1h 02m
    // 03s.
    file->duration = 3'723'000;
    return file;
}

QStringList names(const std::vector<std::shared_ptr<QVFile>>& files)
{
    QStringList result;
    for (const auto& file : files)
        result << file->name;
    return result;
}

TEST(FilesSearchTest, SearchTextAndStatusFilterCombine)
{
    const std::vector<std::shared_ptr<QVFile>> files = {
        makeFile("a", "Interview Café", 30),  makeFile("b", "interview b-roll", 40), makeFile("c", "Meeting", 20),
        makeFile("d", "Old interview", 30, kNow), makeFile("e", "Résumé", 50),
    };
    // Status 0 keeps every live file, -1 keeps only deleted ones, and any other value keeps live
    // files with exactly that status. Matching ignores case and accents both ways: "cafe" finds
    // "Café" and "RESUMÉ" finds "Résumé".
    const struct {
        const char* text;
        std::int64_t status;
        QStringList expected;
    } cases[] = {
        {"", 0, {"Interview Café", "interview b-roll", "Meeting", "Résumé"}},
        // One character filters nothing.
        {"x", 0, {"Interview Café", "interview b-roll", "Meeting", "Résumé"}},
        {"INTERVIEW", 0, {"Interview Café", "interview b-roll"}},
        {"cafe", 0, {"Interview Café"}},
        {"RESUMÉ", 0, {"Résumé"}},
        // The deleted filter shows deleted files whatever their status; the others hide them.
        {"", -1, {"Old interview"}},
        {"interview", -1, {"Old interview"}},
        {"", 30, {"Interview Café"}},
        {"interview", 40, {"interview b-roll"}},
        {"", 10, {}},
        {"zz", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.status));
        EXPECT_EQ(names(qv::filesMatchingSearch(files, QString::fromUtf8(c.text), c.status)), c.expected);
    }
}

class FilesListTest : public ::testing::Test {
protected:
    // client is built from backend and queue, which are declared before it, so both exist when its
    // constructor runs.
    FilesListTest() : client(backend, queue)
    {
        testApplication();
        // Connected, so transcribed rows get enabled status pop-ups; the offline case is checked
        // in a later test.
        ad.isConnected = true;
        controller = std::make_unique<QVFilesViewController>(ad, host, queue);
        // A sized, shown view gives the rows real geometry, which the name-column and tool-tip
        // checks need.
        controller->view()->resize(900, 500);
        controller->view()->show();
    }

    std::shared_ptr<QVFile> add(const QString& uuid, const QString& name, std::int64_t status, std::int64_t deleted = 0)
    {
        auto file = makeFile(uuid, name, status, deleted);
        // Each file gets a metadata reference under files/<uuid> in the test database.
        file->fileMetadataRef = client.root().child("files/" + uuid.toStdString());
        ad.files.push_back(file);
        return file;
    }

    void search()
    {
        controller->searchForFile();
        // searchForFile leaves the table reload for a later turn, and draining the queue runs it.
        queue.drain();
    }

    QVTableCellViewFile* cell(qsizetype row) { return controller->cellAtRow(row, true); }

    qv::ManualDispatcher queue;
    qv::DatabaseBackend backend;
    qv::DatabaseClient client;
    AppDelegate ad;
    RecordingHost host;
    std::unique_ptr<QVFilesViewController> controller;
};

TEST_F(FilesListTest, TypingFiltersFromTheSecondCharacterAndTheTableFollowsOnALaterTurn)
{
    add("a", "Alpha take", 30);
    add("b", "Beta take", 30);
    search();
    ASSERT_EQ(controller->tableView()->numberOfRows(), 2);

    controller->searchField()->setText("B");
    // One character does not filter, so both files remain in the results.
    EXPECT_EQ(controller->filesSearchResults().size(), 2u);
    controller->searchField()->setText("Be");
    EXPECT_EQ(names(controller->filesSearchResults()), QStringList{"Beta take"});
    EXPECT_EQ(controller->tableView()->numberOfRows(), 2) << "the table reloads on a later turn";
    queue.drain();
    EXPECT_EQ(controller->tableView()->numberOfRows(), 1);
    EXPECT_EQ(cell(0)->textField()->text(), "Beta take");
}

TEST_F(FilesListTest, CoveringMessagesFollowLoadingAndEmptiness)
{
    // While files are still loading, the covering container shows the loading message, not the
    // no-files one.
    ad.userFilesStillToLoad = 3;
    search();
    EXPECT_FALSE(controller->noFilesContainer()->isHidden());
    EXPECT_FALSE(controller->loadingMessage()->isHidden());
    EXPECT_TRUE(controller->noFilesMessage()->isHidden());

    ad.userFilesStillToLoad = 0;
    search();
    EXPECT_TRUE(controller->loadingMessage()->isHidden());
    EXPECT_FALSE(controller->noFilesContainer()->isHidden());
    EXPECT_FALSE(controller->noFilesMessage()->isHidden());

    add("a", "Alpha", 30);
    search();
    EXPECT_TRUE(controller->noFilesContainer()->isHidden());
    EXPECT_TRUE(controller->noFilesMessage()->isHidden());
}

TEST_F(FilesListTest, OnlyTranscribedFilesCanBeSelectedAndOpened)
{
    add("p", "Processing", 20);
    add("t", "Transcribed", 30);
    search();

    controller->selectRow(0);
    // A status-20 file cannot be selected. Double clicks on it, and on rows -1 and 7 outside the
    // two rows, call nothing on the host.
    EXPECT_EQ(controller->selectedRow(), -1);
    controller->didDoubleClickOnRow(0);
    controller->didDoubleClickOnRow(-1);
    controller->didDoubleClickOnRow(7);
    EXPECT_TRUE(host.calls.isEmpty());

    controller->selectRow(1);
    EXPECT_EQ(controller->selectedRow(), 1);
    EXPECT_EQ(cell(1)->textAppearance(), QVTableCellViewFile::kAppearanceSelected);
    EXPECT_EQ(cell(0)->textAppearance(), QVTableCellViewFile::kAppearanceProcessing);
    controller->didDoubleClickOnRow(1);
    EXPECT_EQ(host.calls, QStringList{"openSelectedFile"});
}

TEST_F(FilesListTest, MouseOnARowSelectsItAndADoubleClickOpensIt)
{
    add("a", "Alpha", 30);
    add("b", "Beta", 30);
    search();
    // The event is sent straight to the child widget, so it goes through the row's event filter as
    // a real press at (3, 3) would.
    auto click = [](QWidget* target, QEvent::Type type) {
        QMouseEvent event(type, QPointF(3, 3), target->mapToGlobal(QPointF(3, 3)), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    click(cell(1)->textField(), QEvent::MouseButtonPress);
    EXPECT_EQ(controller->selectedRow(), 1) << "the first click on a name selects its row";
    EXPECT_FALSE(cell(1)->textField()->isEditing());
    click(cell(0)->durationDisplay(), QEvent::MouseButtonPress);
    EXPECT_EQ(controller->selectedRow(), 0);
    // A double click on the thumbnail opens the row that the press on its duration label has just
    // selected.
    click(cell(0)->imageView(), QEvent::MouseButtonDblClick);
    EXPECT_EQ(host.calls, QStringList{"openSelectedFile"});
}

TEST_F(FilesListTest, ReloadKeepsTheSelectedFileSelectedWhenItsRowMoves)
{
    add("a", "Alpha", 30);
    auto beta = add("b", "Beta", 30);
    search();
    controller->selectRow(1);

    auto fresh = makeFile("n", "New", 30);
    // The new file goes to the front of both the delegate's list and the current results, so Beta
    // moves from row 1 to row 2 and the selection must follow it.
    ad.files.insert(ad.files.begin(), fresh);
    controller->filesSearchResults().insert(controller->filesSearchResults().begin(), fresh);
    controller->reloadFiles();
    queue.drain();
    EXPECT_EQ(controller->selectedRow(), 2);
    EXPECT_EQ(controller->selectedFile(), beta);
    EXPECT_EQ(cell(2)->textAppearance(), QVTableCellViewFile::kAppearanceSelected);
    EXPECT_EQ(cell(0)->textAppearance(), QVTableCellViewFile::kAppearanceNormal);
}

// Live updates insert and remove rows around the selection; it stays on its file, and goes
// when its own row is removed.
TEST_F(FilesListTest, RowsInsertedAndRemovedAroundTheSelectionKeepItOnItsFile)
{
    add("a", "Alpha", 30);
    auto beta = add("b", "Beta", 30);
    search();
    controller->selectRow(1);

    auto& rows = controller->filesSearchResults();
    controller->filesTableBeginUpdates();
    // Inserting at 0 puts Beta in row 2; removing row 1, which is Alpha, brings Beta back to row
    // 1, all inside one update batch.
    rows.insert(rows.begin(), makeFile("n", "New", 30));
    controller->filesTableInsertRow(0);
    rows.erase(rows.begin() + 1);
    controller->filesTableRemoveRow(1);
    controller->filesTableEndUpdates();
    EXPECT_EQ(controller->tableView()->numberOfRows(), 2);
    EXPECT_EQ(controller->selectedFile(), beta);

    // Removing the selected row itself clears the selection.
    rows.erase(rows.begin() + 1);
    controller->filesTableRemoveRow(1);
    EXPECT_EQ(controller->selectedRow(), -1);
    EXPECT_EQ(controller->tableView()->numberOfRows(), 1);
}

TEST_F(FilesListTest, ResetSearchClearsTextAndStatusOnlyWhenEitherIsSet)
{
    add("a", "Alpha", 30);
    add("d", "Gone", 30, kNow);
    search();

    controller->changeStatusSearch(-1);
    queue.drain();
    controller->resetSearch();
    queue.drain();
    EXPECT_EQ(controller->filesSearchStatus(), -1) << "the deleted filter alone is kept";
    EXPECT_EQ(names(controller->filesSearchResults()), QStringList{"Gone"});

    controller->changeStatusSearch(30);
    controller->searchField()->setText("Al");
    queue.drain();
    controller->resetSearch();
    EXPECT_EQ(controller->searchField()->text(), "Al") << "the reset waits for a later turn";
    queue.drain();
    EXPECT_EQ(controller->searchField()->text(), "");
    EXPECT_EQ(controller->filesSearchStatus(), 0);
    EXPECT_EQ(controller->searchStatusPopUpButton()->currentData().toLongLong(), 0);
    // After the reset the status is 0 again, so the deleted file Gone is hidden.
    EXPECT_EQ(names(controller->filesSearchResults()), QStringList{"Alpha"});
}

TEST_F(FilesListTest, RowPopUpAndRestoreButtonReachTheFileState)
{
    auto alpha = add("a", "Alpha", 30);
    auto gone = add("d", "Gone", 30, kNow);
    search();
    // Status 40 reaches the host as a status change and -1 as a delete; restoring a live file
    // records nothing.
    controller->changeFileStatus(cell(0), 40);
    controller->changeFileStatus(cell(0), -1);
    controller->restoreFile(cell(0));  // not deleted: nothing
    // Under the deleted filter row 0 is Gone, so this restore reaches the host for it.
    controller->changeStatusSearch(-1);
    queue.drain();
    controller->restoreFile(cell(0));
    EXPECT_EQ(host.calls, (QStringList{"changeFileStatus 40", "deleteFile", "restoreFile"}));
    EXPECT_EQ(host.changedFiles, (std::vector<std::shared_ptr<QVFile>>{alpha, alpha, gone}));
}

TEST_F(FilesListTest, AFileTheServiceCouldNotTranscribeSaysWhyAndCanBeDeleted)
{
    // Status 15 with a failure reason: the row shows Failed in an enabled pop-up, without the busy
    // bar.
    auto failed = add("f", "Voicemail", 15);
    failed->failureReason = "The file has no sound in it.";
    search();
    QVTableCellViewFile* row = cell(0);
    EXPECT_EQ(row->fileStatusPopup()->currentText(), "Failed");
    EXPECT_TRUE(row->fileStatusPopup()->isEnabled());
    EXPECT_TRUE(row->progressIndicatorProcessing()->isHidden());
    EXPECT_EQ(row->detailsDisplay()->text(), "Not transcribed: The file has no sound in it.");
    // The delete item is found by its data, -1, rather than by its position in the pop-up.
    const int deleted = row->fileStatusPopup()->findData(QVariant::fromValue<qint64>(-1));
    ASSERT_GE(deleted, 0);
    controller->changeFileStatus(row, row->fileStatusPopup()->itemData(deleted).toLongLong());
    EXPECT_EQ(host.calls, QStringList{"deleteFile"});
    // It cannot be opened: there is no transcript.
    controller->didDoubleClickOnRow(0);
    EXPECT_EQ(host.calls, QStringList{"deleteFile"});
}

// Name edits end with Return (kept), Escape (reverted) or the focus leaving (kept); a changed name
// goes to the application to be stored.
TEST_F(FilesListTest, RenameStoresChangedNamesOnlyAndEscapeKeepsTheOldOne)
{
    auto file = add("a", "Alpha", 30);
    search();
    QVFileNameField* field = cell(0)->textField();

    // Each edit starts as a click would start it, sets the text, ends with the key and then drains
    // any deferred work.
    auto edit = [&](const QString& text, Qt::Key key) {
        field->beginEditing();
        field->setText(text);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &press);
        queue.drain();
    };

    edit("Escaped", Qt::Key_Escape);
    EXPECT_EQ(field->text(), "Alpha");
    EXPECT_EQ(file->name, "Alpha");
    EXPECT_TRUE(host.calls.isEmpty()) << "nothing stored";

    edit("Alpha", Qt::Key_Return);
    EXPECT_TRUE(host.calls.isEmpty()) << "an unchanged name is not stored";

    edit("Renamed", Qt::Key_Return);
    EXPECT_EQ(file->name, "Renamed");
    EXPECT_EQ(host.calls, QStringList{"renameFile Renamed"});

    // Enter ends an edit just like Return, and an empty name is stored too.
    edit("", Qt::Key_Enter);
    EXPECT_EQ(file->name, "");
    EXPECT_EQ(host.calls, (QStringList{"renameFile Renamed", "renameFile "}));
    EXPECT_EQ(host.changedFiles, (std::vector<std::shared_ptr<QVFile>>{file, file}));
}

// The table reuses the row's widget for another file while its name is being edited: the
// typed name goes to the file it was typed for, and the other file keeps its own.
TEST_F(FilesListTest, ARowReusedDuringARenameStoresTheNameOnTheFileBeingEdited)
{
    auto alpha = add("a", "Alpha", 30);
    search();
    QVFileNameField* field = cell(0)->textField();
    field->beginEditing();
    field->setText("Alpha final");

    auto fresh = add("b", "Beta", 30);
    // A reverse rotation by one moves the last file, Beta, to the front, so row 0's widget is
    // reused for Beta while Alpha's edit is still open.
    std::rotate(ad.files.rbegin(), ad.files.rbegin() + 1, ad.files.rend());
    search();
    // The reuse ends the edit, and the typed name lands on Alpha, which now shows in row 1.
    EXPECT_EQ(alpha->name, "Alpha final");
    EXPECT_EQ(fresh->name, "Beta");
    EXPECT_EQ(host.calls, QStringList{"renameFile Alpha final"});
    EXPECT_EQ(host.changedFiles, std::vector<std::shared_ptr<QVFile>>{alpha});
    EXPECT_EQ(cell(0)->textField()->text(), "Beta");
    EXPECT_EQ(cell(1)->textField()->text(), "Alpha final");
}

TEST(FileRowTest, ThumbnailRatioIsKeptUpTo16By9)
{
    const struct {
        QSize size;
        double ratio;
    } cases[] = {{{400, 300}, 4.0 / 3.0}, {{239, 100}, 16.0 / 9.0}, {{160, 0}, 16.0 / 9.0}, {{160, 90}, 16.0 / 9.0}, {{90, 160}, 0.5625}};
    for (const auto& c : cases) {
        QImage image(c.size, QImage::Format_RGB32);
        EXPECT_DOUBLE_EQ(QVTableCellViewFile::aspectRatioForThumbnail(image), c.ratio) << c.size.width() << "x" << c.size.height();
    }
}

// Pictures of every shape, and none, in one list: the names line up in one column and each
// picture keeps its shape inside the thumbnail column, centred; a row reused for a file
// without a picture draws the placeholder whole.
TEST_F(FilesListTest, NamesLineUpWhateverTheThumbnailsShape)
{
    // Expected ink widths are lround(54 × ratio), at most 96: 320×180 gives 96, 4:3 gives 72,
    // 90×160 gives lround(30.375) = 30, and the square gives 54.
    const struct {
        const char* uuid;
        QSize picture;  // empty: no thumbnail
        int inkWidth;   // columns of the picture's colour, pixels
    } cases[] = {{"wide", {320, 180}, 96}, {"four-by-three", {400, 300}, 72}, {"portrait", {90, 160}, 30},
                 {"square", {100, 100}, 54}, {"none", {}, 0}};
    const QColor picture(200, 40, 40);
    for (const auto& c : cases) {
        auto file = add(c.uuid, QStringLiteral("File %1").arg(c.uuid), 30);
        if (!c.picture.isEmpty()) {
            file->thumbnail = QImage(c.picture, QImage::Format_RGB32);
            file->thumbnail.fill(picture);
        }
    }
    search();
    const auto rowOf = [&](const char* uuid) {
        const auto& files = controller->filesSearchResults();
        return qsizetype(std::find_if(files.begin(), files.end(), [&](const auto& f) { return f->uuid == uuid; }) - files.begin());
    };
    // The row without a picture sets the reference x that every name field must match.
    const int nameLeft = cell(rowOf("none"))->textField()->x();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid);
        QVTableCellViewFile* row = cell(rowOf(c.uuid));
        EXPECT_EQ(row->textField()->x(), nameLeft);
        const QImage shown = row->imageView()->pixmap().toImage();
        // Every pixmap has the full column width, whatever the picture's shape.
        ASSERT_EQ(shown.width(), 96);
        int first = -1;
        int last = -1;
        for (int x = 0; x < shown.width(); ++x) {
            // Only the middle pixel row is scanned; first and last are the outermost columns that
            // have the picture's colour.
            if (shown.pixelColor(x, shown.height() / 2) == picture) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        EXPECT_EQ(first < 0 ? 0 : last - first + 1, c.inkWidth);
        if (first >= 0) {
            // The left and right margins must match to within one pixel.
            EXPECT_LE(std::abs(first - (shown.width() - 1 - last)), 1) << "not centred: " << first << ".." << last;
        }
    }

    // The portrait file's row shows a file without a picture after a reload: the placeholder
    // fills the column's width again.
    for (auto& file : ad.files)
        file->thumbnail = QImage();
    controller->filesTableReloadData();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid);
        const QImage shown = cell(rowOf(c.uuid))->imageView()->pixmap().toImage();
        // The placeholder is opaque across the whole column, so the pixels one in from each edge
        // are opaque, even in the row that showed the 30-pixel portrait.
        EXPECT_EQ(qAlpha(shown.pixel(1, shown.height() / 2)), 255);
        EXPECT_EQ(qAlpha(shown.pixel(shown.width() - 2, shown.height() / 2)), 255);
        EXPECT_EQ(cell(rowOf(c.uuid))->textField()->x(), nameLeft);
    }
}

TEST_F(FilesListTest, RowsShowEachFileStateAndForgetThePreviousFileOnReuse)
{
    auto processing = add("p", "Still processing", 20);
    search();
    QVTableCellViewFile* row = cell(0);
    // A processing file's pop-up has a single, disabled item; the row forbids the pointer and
    // shows its thumbnail at half opacity.
    EXPECT_EQ(row->fileStatusPopup()->count(), 1);
    EXPECT_FALSE(row->fileStatusPopup()->isEnabled());
    EXPECT_TRUE(row->hasForbiddenCursor());
    EXPECT_FALSE(row->progressIndicatorProcessing()->isHidden());
    EXPECT_DOUBLE_EQ(row->thumbnailAlpha(), 0.5);

    // The same widget now shows a transcribed file: four items and a separator, not one more.
    processing->status = 30;
    controller->filesTableReloadData();
    row = cell(0);
    EXPECT_EQ(row->fileStatusPopup()->count(), 5);
    EXPECT_EQ(row->fileStatusPopup()->currentText(), "Transcribed");
    EXPECT_TRUE(row->fileStatusPopup()->isEnabled());
    EXPECT_FALSE(row->hasForbiddenCursor());
    EXPECT_TRUE(row->progressIndicatorProcessing()->isHidden());
    EXPECT_DOUBLE_EQ(row->thumbnailAlpha(), 1.0);
    EXPECT_EQ(row->textAppearance(), QVTableCellViewFile::kAppearanceNormal);
    EXPECT_EQ(row->durationDisplay()->text().toStdString(), "1h 02m 03s");

    // A status below processing shows as processing rather than keeping the last file's state.
    processing->status = 10;
    controller->filesTableReloadData();
    row = cell(0);
    EXPECT_EQ(row->fileStatusPopup()->currentText(), "Processing");
    EXPECT_TRUE(row->hasForbiddenCursor());
    EXPECT_EQ(row->textAppearance(), QVTableCellViewFile::kAppearanceProcessing);

    // Offline: a transcribed file's pop-up is disabled.
    processing->status = 40;
    ad.isConnected = false;
    controller->filesTableReloadData();
    EXPECT_FALSE(cell(0)->fileStatusPopup()->isEnabled());
    EXPECT_EQ(cell(0)->fileStatusPopup()->currentText(), "Verified");
}

TEST_F(FilesListTest, DeletedRowsOfferRestoreAndDetailsToolTipsFollowTheFileType)
{
    auto gone = add("d", "Gone", 30, kNow);
    auto media = std::make_shared<QVMediaFile>();
    media->filePath = "/media/take1.mov";
    gone->mediaFiles = {std::make_shared<QVMediaFile>(), media};
    auto multicam = add("m", "Multicam", 30);
    multicam->fileType = QVFileTypeFCPXMulticamClip;
    auto compound = add("c", "Compound", 30);
    compound->fileType = QVFileTypeFCPXCompoundClip;
    compound->fcpxEventName = "Day 1";
    compound->fcpxClipName = "Scene 4";

    // Under the deleted filter only Gone is listed, so it is row 0; its details tool tip is the
    // path set on its second media file, since the first has none.
    controller->changeStatusSearch(-1);
    queue.drain();
    EXPECT_FALSE(cell(0)->restoreButton()->isHidden());
    EXPECT_TRUE(cell(0)->fileStatusPopup()->isHidden());
    EXPECT_EQ(cell(0)->detailsDisplay()->toolTip(), "/media/take1.mov");
    EXPECT_FALSE(cell(0)->textField()->isReadOnly());

    // Back on all live files, row 0 is the multicam clip, since Gone is hidden: it has no restore
    // button, no details tool tip and a read-only name. Row 1, the compound clip, shows its event
    // and clip names.
    controller->changeStatusSearch(0);
    queue.drain();
    EXPECT_TRUE(cell(0)->restoreButton()->isHidden());
    EXPECT_FALSE(cell(0)->fileStatusPopup()->isHidden());
    EXPECT_EQ(cell(0)->detailsDisplay()->toolTip(), "");
    EXPECT_TRUE(cell(0)->textField()->isReadOnly()) << "only audio and video files are renamed here";
    EXPECT_EQ(cell(1)->detailsDisplay()->toolTip(), "Day 1 > Scene 4");
}

TEST_F(FilesListTest, Screenshot)
{
    // A mix of a thumbnail, a long name, an audio file and statuses from 20 to 50, captured with
    // row 1 selected.
    auto first = add("a", "Board meeting, 12 March", 30);
    first->thumbnail = QImage(400, 300, QImage::Format_RGB32);
    first->thumbnail.fill(QColor(70, 110, 160));
    add("b", "Interview with the director of photography about the night shoot in the harbour", 40);
    add("c", "Field recording", 20)->fileType = QVFileTypeAudioFile;
    add("d", "Studio session", 50);
    search();
    controller->selectRow(1);
    saveScreenshot(*controller->view(), "files-list");

    // Emptying the delegate's files and searching again captures the empty state.
    ad.files.clear();
    search();
    saveScreenshot(*controller->view(), "files-list-empty");
}

}  // namespace
