// The transcript screen and the files list at the window's widths, from the narrowest the window
// allows to a wide screen: every line of the transcript shows whole beside its scroll bar, the
// speaker-range controls float in view beside the words and fade out while the media plays, the
// transport's buttons keep their places whatever shows beside them, and the files list's names
// line up whatever their thumbnails' shapes. Screenshots go to QV_SCREENSHOT_DIR.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "app/widgets/QVTableCellViewFile.h"
#include "model/QVSpeakerRange.h"
#include "model/QVWord.h"
#include "platform/media/tests/TestMedia.h"
#include "platform/ui/ViewTable.h"
#include "search/QVCustomWordsViewController.h"
#include "speakers/SpeakerRangeControlsView.h"
#include "transcript-view/QVVideoThumbnailManager.h"
#include "transcript-view/TranscriptWordsCell.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>

namespace qv::shell {
namespace {

constexpr const char* kPlainFile = "LAYOUTPLAIN000000000000000000001";
constexpr const char* kWatchedFile = "LAYOUTWATCHED0000000000000000002";
constexpr int kWindowHeight = 860;

// Words wide and narrow, so that the wrapped lines end at many places, some near the column's
// edge.
DatabaseValue longLines()
{
    const std::vector<std::string> vocabulary = {"Wimbledon", "MMW", "will", "a",  "Wowwow", "illicit", "WWWWWW",
                                                 "measurement", "i", "mm", "overwhelmingly", "WM", "tilt", "Mwah"};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 400; ++i)
        names.push_back(vocabulary[(i * 7 + i / 3) % vocabulary.size()]);
    return oneRangeTranscript(names, 200, "Speaker 1");
}

class TranscriptScreenLayout : public ProgramOnService {
protected:
    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        std::string uid;
        service->signUp("layout@example.com", &uid);
        const QString media = QString::fromStdString(test::testMedia("sine10.mp3"));
        storeTranscribedFile(*service, uid, kPlainFile, "Long lines", media, longLines());
        // Its media are not on this computer, and another computer has it open: this one may only
        // view it.
        storeTranscribedFile(*service, uid, kWatchedFile, "Watched", home.path() + "/gone/interview.mp3", longLines());
        service->serviceWrite(std::string("files/") + kWatchedFile + "/users_online/" + uid + "/-0000000000000000000",
                              DatabaseValue("OTHERSYSTEM"));
        // Thumbnails kept from an earlier session: one of a portrait clip, one of a 4:3 one; the
        // third file has none.
        const transcript::QVVideoThumbnailManager thumbnails(transcript::QVVideoThumbnailManager::defaultCacheFolder(), QImage());
        QImage portrait(90, 160, QImage::Format_RGB32);
        portrait.fill(QColor(0, 160, 0));
        QImage classic(160, 120, QImage::Format_RGB32);
        classic.fill(QColor(0, 0, 160));
        ASSERT_TRUE(thumbnails.saveThumbnail(portrait, kPlainFile));
        ASSERT_TRUE(thumbnails.saveThumbnail(classic, kWatchedFile));
        // Video files: the files list shows their pictures.
        for (const char* uuid : {kPlainFile, kWatchedFile})
            service->serviceWrite(std::string("files/") + uuid + "/file_type", DatabaseValue(1));
        storeTranscribedFile(*service, uid, "LAYOUTNOPICTURE00000000000000003", "No picture", media, longLines());

        shell->window().resize(1400, kWindowHeight);
        launchAndSignIn("layout@example.com", 3);
        if (HasFatalFailure())
            return;
        locateMedia(kPlainFile, media);
        locateMedia("LAYOUTNOPICTURE00000000000000003", media);
    }

    ViewTable& table() { return *static_cast<ViewTable*>(shell->transcriptScreen().tableWidget()); }
    QWidget* strip() { return &shell->editingControls().speakerRangeStrip().controls(); }

    void open(const char* uuid)
    {
        AppDelegate& ad = shell->ad();
        openFromFilesList(uuid);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] {
            return ad.currentMode == 2 && !shell->window().isCoverShown() && ad.currentFile && ad.currentFile->uuid == uuid &&
                   ad.words.size() == 400;
        }));
        // The warning that the media are not here is answered.
        if (std::string(uuid) == kWatchedFile) {
            ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
            openMessageBox(&shell->window())->accept();
        }
        settle();
    }

    void resize(int width)
    {
        shell->window().resize(width, kWindowHeight);
        ASSERT_TRUE(waitFor([&] { return shell->window().width() == width; }));
        settle();
    }

    // Lets the program place what is pending: the split and the toolbar follow the window on a
    // later turn of the program's queue, and the layouts on one of Qt's.
    void settle()
    {
        QRect last;
        waitFor([&] {
            QApplication::processEvents();
            const QRect now(table().viewport()->mapTo(&shell->window(), QPoint(0, 0)), table().viewport()->size());
            const bool still = now == last;
            last = now;
            return still;
        }, 1.0);
        for (int turn = 0; turn < 2; ++turn) {
            ASSERT_TRUE(waitForIdle());
            QApplication::processEvents();
        }
    }

    void screenshot(const std::string& name) { shell->window().grab().save(shots + "/" + QString::fromStdString(name) + ".png"); }

    // The words rows in view whose text runs past the viewport's right edge, under the scroll bar.
    std::string linesUnderTheScrollBar()
    {
        ViewTable& view = table();
        std::ostringstream faults;
        int rows = 0;
        const auto [first, count] = view.rowsInRect(view.visibleRect());
        for (qsizetype row = first; row < first + count; ++row) {
            auto* cell = dynamic_cast<transcript::TranscriptWordsCell*>(view.viewAtRow(row, false));
            if (!cell || !cell->isVisible())
                continue;
            ++rows;
            const QWidget* text = cell->textView();
            const int right = text->mapTo(view.viewport(), QPoint(text->width(), 0)).x();
            if (right > view.viewport()->width() || text->mapTo(view.viewport(), QPoint(0, 0)).x() < 0)
                faults << "row " << row << " spans " << text->mapTo(view.viewport(), QPoint(0, 0)).x() << ".." << right
                       << " of a viewport " << view.viewport()->width() << " wide; ";
        }
        if (rows == 0)
            faults << "no words row in view";
        return faults.str();
    }

    // Where the speaker-range controls are not in the transcript's view left of the words.
    std::string stripOutOfPlace()
    {
        QWidget* controls = strip();
        if (!controls->isVisible())
            return "the speaker-range controls are hidden";
        const QWidget* viewport = table().viewport();
        const QRect at(controls->mapTo(viewport, QPoint(0, 0)), controls->size());
        std::ostringstream faults;
        // Across, wholly inside; up and down it follows the current word's line, so only part of
        // it may show beside a line at the view's top.
        if (at.left() < 0 || at.right() >= viewport->width() || at.bottom() < 0 || at.top() >= viewport->height())
            faults << "the controls at " << at.left() << "," << at.top() << " " << at.width() << "x" << at.height()
                   << " are not inside the viewport " << viewport->width() << "x" << viewport->height() << "; ";
        const auto* words = ad().currentWord && ad().currentWord->speakerRange ? ad().currentWord->speakerRange->textView : nullptr;
        if (!words)
            return faults.str() + "no current word";
        const QRect text(words->mapTo(viewport, QPoint(0, 0)), words->size());
        if (at.right() >= text.left())
            faults << "the controls (" << at.left() << ".." << at.right() << ") cover the words from " << text.left() << "; ";
        return faults.str();
    }

    AppDelegate& ad() { return shell->ad(); }

    // A click on the first word of line `line` of the first words row, which makes it current.
    void clickAWordOnLine(int line)
    {
        auto* cell = dynamic_cast<transcript::TranscriptWordsCell*>(table().viewAtRow(1, false));
        ASSERT_NE(cell, nullptr);
        QVTextView* text = cell->textView();
        const int y = static_cast<int>((line + 0.5) * ad().lineHeightDisplay);
        const qsizetype at = text->characterIndexForPoint(QPointF(3, y));
        QTest::mouseClick(text, Qt::LeftButton, {}, text->boundingRectForRange({at, 1}).center().toPoint());
        ASSERT_TRUE(waitFor([&] {
            return ad().currentWord && ad().currentWord->characterStart == at && strip()->isVisible();
        }));
        settle();
    }

    // Where the transport's buttons are in the window, by name.
    std::map<std::string, QPoint> transportPlaces()
    {
        std::map<std::string, QPoint> places;
        QToolButton* play = shell->window().findChild<QToolButton*>("playPauseButton");
        places["play"] = play->mapTo(&shell->window(), QPoint(0, 0));
        for (QToolButton* step : shell->window().navigationButtons())
            places[step->objectName().toStdString()] = step->mapTo(&shell->window(), QPoint(0, 0));
        return places;
    }
};

TEST_F(TranscriptScreenLayout, LinesAndTheSpeakerRangeControlsShowWholeAtEveryWidth)
{
    open(kPlainFile);
    for (const int width : {960, 980, 1000, 1400, 1920}) {
        SCOPED_TRACE(width);
        resize(width);
        // A word a few lines down, where the controls offer to start a range.
        clickAWordOnLine(4);
        EXPECT_EQ(linesUnderTheScrollBar(), "");
        EXPECT_TRUE(waitFor([&] { return stripOutOfPlace().empty(); })) << stripOutOfPlace();
        // The right panel, narrower in a narrow window, still shows its buttons whole.
        QWidget* words = shell->customWords().view();
        for (const QToolButton* button : words->findChildren<QToolButton*>()) {
            if (!button->isVisible())
                continue;
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
            EXPECT_LE(button->mapTo(words, QPoint(button->width(), 0)).x(), words->width()) << button->text().toStdString();
        }
        screenshot("layout-transcript-" + std::to_string(width));
    }
}

TEST_F(TranscriptScreenLayout, TheSpeakerRangeControlsFadeOutWhilePlaying)
{
    resize(960);
    open(kPlainFile);
    clickAWordOnLine(4);
    ASSERT_TRUE(waitFor([&] { return stripOutOfPlace().empty(); })) << stripOutOfPlace();
    const auto opacity = [&] {
        const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(strip()->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    EXPECT_EQ(opacity(), 1.0);
    QToolButton* play = shell->window().findChild<QToolButton*>("playPauseButton");
    ASSERT_TRUE(waitFor([&] { return play->isEnabled(); }));
    play->click();
    EXPECT_TRUE(waitFor([&] { return opacity() == 0.0; })) << opacity();
    play->click();
    EXPECT_TRUE(waitFor([&] { return opacity() == 1.0; })) << opacity();
    EXPECT_TRUE(strip()->isVisible());
}

TEST_F(TranscriptScreenLayout, TheTransportsButtonsKeepTheirPlaces)
{
    for (const int width : {960, 1400}) {
        SCOPED_TRACE(width);
        resize(width);
        open(kPlainFile);
        QLabel* selection = shell->window().selectionDurationDisplay();
        ASSERT_TRUE(selection->text().isEmpty());
        const auto places = transportPlaces();
        // A selection's length shows beside the time, and grows.
        QWidget* keys = shell->editingControls().keyHandler();
        ASSERT_TRUE(waitFor([&] { return shell->window().focusWidget() == keys; }));
        QTest::keyClick(keys, Qt::Key_Right, Qt::ShiftModifier);
        ASSERT_TRUE(waitFor([&] { return !shell->window().selectionDurationDisplay()->text().isEmpty(); }));
        settle();
        EXPECT_EQ(transportPlaces(), places) << selection->text().toStdString();
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(keys, Qt::Key_Right, Qt::ShiftModifier);
        settle();
        EXPECT_EQ(transportPlaces(), places) << selection->text().toStdString();
        screenshot("layout-transport-selection-" + std::to_string(width));

        // Another file whose media are missing and which this computer may only view: the
        // warning sign and "View Only" show on the right.
        open(kWatchedFile);
        ASSERT_TRUE(waitFor([&] {
            return shell->window().viewingOnlyButton()->isVisible() && shell->window().missingMediaButton()->isVisible();
        }));
        settle();
        EXPECT_EQ(transportPlaces(), places);
        screenshot("layout-transport-view-only-" + std::to_string(width));
    }
}

TEST_F(TranscriptScreenLayout, TheFilesListsNamesLineUpWhateverTheThumbnailsShape)
{
    resize(960);
    QVFilesViewController& files = shell->filesList();
    const auto cellOf = [&](const std::string& uuid) -> QVTableCellViewFile* {
        const auto& shown = files.filesSearchResults();
        for (std::size_t row = 0; row < shown.size(); ++row)
            if (shown[row]->uuid.toStdString() == uuid)
                return files.cellAtRow(static_cast<qsizetype>(row), true);
        return nullptr;
    };
    // Once each row shows its own picture, or the placeholder.
    const std::map<std::string, std::optional<double>> ratios = {
        {kPlainFile, 90.0 / 160.0}, {kWatchedFile, 160.0 / 120.0}, {"LAYOUTNOPICTURE00000000000000003", std::nullopt}};
    ASSERT_TRUE(waitFor([&] {
        for (const auto& [uuid, ratio] : ratios) {
            QVTableCellViewFile* cell = cellOf(uuid);
            if (!cell || !cell->isVisible() || cell->thumbnailAspectRatio().has_value() != ratio.has_value() ||
                (ratio && std::abs(*cell->thumbnailAspectRatio() - *ratio) > 0.01))
                return false;
        }
        return true;
    }));
    settle();
    std::vector<int> nameLefts;
    std::vector<int> pictureWidths;
    for (const auto& [uuid, ratio] : ratios) {
        nameLefts.push_back(cellOf(uuid)->textField()->mapTo(&shell->window(), QPoint(0, 0)).x());
        pictureWidths.push_back(cellOf(uuid)->imageView()->width());
    }
    EXPECT_EQ(std::count(nameLefts.begin(), nameLefts.end(), nameLefts.front()), 3)
        << nameLefts[0] << " " << nameLefts[1] << " " << nameLefts[2];
    EXPECT_EQ(std::count(pictureWidths.begin(), pictureWidths.end(), pictureWidths.front()), 3);
    screenshot("layout-files-list");
}

}  // namespace
}  // namespace qv::shell
