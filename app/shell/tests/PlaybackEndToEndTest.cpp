// Playback as a user meets it in the program's window, against a service of the test's own: the
// picture of a video above the right panel at the video's shape, the play and rate buttons, the
// selection's length in the toolbar, the flash of a step button, the media tab's waveforms that
// follow and move the playhead, Control-Space during an edit, and the files list's thumbnails.
// The bad cases: a file without video collapses the viewer, a "video" whose media has no picture
// or one of a codec no decoder here reads is covered by the codec picture and still plays, and
// missing media shows its placeholder. An upright picture leaves the panel below it its room, a
// stream ending on a key picture, B and P shows its last picture at the end, and a search
// result's click selects its hit where the player cannot go.
#include "app/shell/ApplicationShell.h"
#include "app/shell/PlaybackControls.h"
#include "app/shell/tests/EndToEndSupport.h"
#include "app/widgets/QVTableCellViewFile.h"
#include "model/QVFile.h"
#include "model/QVSpeakerRange.h"
#include "model/QVWord.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/media/tests/TestMedia.h"
#include "platform/rtdb/PushIdGenerator.h"
#include "transcript-view/NavigationButtonImages.h"
#include "transcript-view/QVScrubWaveforms.h"
#include "transcript-view/QVVideoThumbnailManager.h"
#include "transcript-view/TranscriptTransport.h"
#include "transcript-view/ViewerView.h"
#include "search/QVSearchViewController.h"
#include "search/QVTableViewSearch.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace qv::shell {
namespace {

constexpr const char* kVideoFile = "PLAYVIDEO000000000000000000000001";
constexpr const char* kAudioFile = "PLAYAUDIO000000000000000000000002";
constexpr const char* kNoPictureFile = "PLAYNOPICTURE0000000000000000003";
constexpr const char* kMissingFile = "PLAYMISSING000000000000000000004";
constexpr const char* kCachedFile = "PLAYCACHED00000000000000000000005";
constexpr const char* kUndecodableFile = "PLAYUNDECODABLE00000000000000006";
constexpr const char* kPortraitFile = "PLAYPORTRAIT00000000000000000007";
constexpr const char* kLastGroupFile = "PLAYLASTGROUP0000000000000000008";
constexpr const char* kMissingUnmeasuredFile = "PLAYUNMEASURED000000000000000009";
constexpr int kWordCount = 24;
constexpr std::int64_t kWordSpacing = 1200;

const char* const kNames[] = {"we", "shot", "the", "opening", "at", "dawn", "because", "light", "was", "soft",
                              "and", "the", "crew", "had", "slept", "well", "then", "we", "moved", "inside",
                              "for", "the", "interview", "itself."};

// Words of 1180 ms every 1200 ms in one speaker range, across the media's 30 s.
DatabaseValue transcript()
{
    PushIdGenerator ids;
    const std::int64_t now = 1'765'000'100'000;
    std::vector<DatabaseValue::Entry> words;
    for (int i = 0; i < kWordCount; ++i)
        words.emplace_back(ids.next(now), DatabaseValue::object({{"name", kNames[i]},
                                                                 {"start", i * kWordSpacing},
                                                                 {"end", i * kWordSpacing + kWordSpacing - 20},
                                                                 {"status", 0},
                                                                 {"favorite", false},
                                                                 {"deleted", false},
                                                                 {"new_paragraph", false}}));
    const std::string speaker = ids.next(now);
    return DatabaseValue::object({
        {"words", DatabaseValue::map(std::move(words))},
        {"speakers", DatabaseValue::object({{speaker, DatabaseValue::object({{"name", "Speaker 1"},
                                                                              {"color", "purple"},
                                                                              {"deleted", false}})}})},
        {"speaker_ranges", DatabaseValue::map({{ids.next(now), DatabaseValue::object({{"speaker", speaker},
                                                                                      {"start", 0},
                                                                                      {"deleted", false}})}})},
    });
}

// Runs the ffmpeg command with `arguments`, failing the test when it fails.
void runFfmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    ASSERT_TRUE(ffmpeg.waitForFinished(120'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

// The mean difference of two pictures' pixels, each colour 0-255, the second scaled to the first.
double difference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.scaled(a.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * left.width() * left.height());
}

// How many different colours `image` holds, counting up to `enough`.
int coloursIn(const QImage& image, int enough = 64)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            seen.insert(image.pixel(x, y));
            if (seen.size() >= enough)
                return enough;
        }
    return static_cast<int>(seen.size());
}

// Whether `image` holds a pixel of the brand colour, as a flashing step button shows it.
bool showsBrandColour(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 128 && pixel.red() > 200 && pixel.green() < 110 && pixel.blue() < 80)
                return true;
        }
    return false;
}

class Playback : public ProgramOnService {
protected:
    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        // A picture in which every part differs (the test pattern), 4:3, with a sound.
        video = home.path() + "/interview.mp4";
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=30", "-f",
                      "lavfi", "-i", "sine=frequency=440:duration=30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                      "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", video});
        ASSERT_TRUE(ffmpeg.waitForFinished(120'000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        const QString sine = QString::fromStdString(test::testMedia("sine10.mp3"));
        // A movie whose picture is of a codec no decoder here knows (its code changed), beside a
        // sound that plays.
        undecodable = home.path() + "/unknown-codec.mov";
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=10", "-c:v", "prores_ks", "-profile:v", "0", "-c:a", "aac", undecodable});
        ASSERT_FALSE(HasFatalFailure());
        {
            QFile movie(undecodable);
            ASSERT_TRUE(movie.open(QIODevice::ReadWrite));
            QByteArray bytes = movie.readAll();
            const qsizetype code = bytes.indexOf("apco");
            ASSERT_GE(code, 0);
            bytes.replace(code, 4, "qvzz");
            movie.seek(0);
            movie.write(bytes);
        }
        // A phone's upright clip, 9:16.
        const QString portrait = home.path() + "/upright.mp4";
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=180x320:rate=25:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
                   "-pix_fmt", "yuv420p", portrait});
        ASSERT_FALSE(HasFatalFailure());
        // A camcorder's ending: the last group is a key picture, a B and a P (78 pictures).
        lastGroup = home.path() + "/camcorder.m2ts";
        runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3.12", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=3.12", "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-keyint_min", "25",
                   "-sc_threshold", "0", "-bf", "1", "-x264-params", "b-adapt=0", "-pix_fmt", "yuv420p", "-c:a", "ac3",
                   "-mpegts_m2ts_mode", "1", "-f", "mpegts", lastGroup});
        ASSERT_FALSE(HasFatalFailure());

        std::string uid;
        service->signUp("viewer@example.com", &uid);
        // `measured`: the record holds the media's length (30 s).
        auto store = [&](const char* uuid, const char* name, int fileType, const QString& media, bool hasVideo,
                         bool measured = true) {
            DatabaseValue record = DatabaseValue::object({{"owner", uid},
                                                          {"name", name},
                                                          {"status", 30},
                                                          {"created", 1'765'000'000'000},
                                                          {"file_type", fileType},
                                                          {"language", "en-US"},
                                                          {"media_files", DatabaseValue::object({{"file_00", DatabaseValue::object({
                                                              {"file_path", media.toStdString()}, {"has_video", hasVideo}})}})}});
            if (measured)
                record = record.withChild("duration", DatabaseValue(30'000));
            service->serviceWrite(std::string("files/") + uuid, record);
            service->serviceWrite(std::string("transcripts/") + uuid, transcript());
            service->serviceWrite("users/" + uid + "/files/" + uuid, DatabaseValue(true));
            located.emplace_back(uuid, media);
        };
        store(kVideoFile, "Interview", 1, video, true);
        store(kAudioFile, "Sound only", 0, sine, false);
        store(kNoPictureFile, "A video without a picture", 1, sine, true);
        store(kMissingFile, "Moved away", 1, home.path() + "/gone/interview.mp4", true);
        store(kCachedFile, "Thumbnail kept", 1, video, true);
        store(kUndecodableFile, "Unknown codec", 1, undecodable, true);
        store(kPortraitFile, "Upright", 1, portrait, true);
        store(kLastGroupFile, "Camcorder", 1, lastGroup, true);
        store(kMissingUnmeasuredFile, "Moved away before it was measured", 1, home.path() + "/gone/unmeasured.mp4", true, false);
        // The thumbnail kept on this computer from an earlier session: plain green.
        QImage green(160, 120, QImage::Format_RGB32);
        green.fill(QColor(0, 200, 0));
        ASSERT_TRUE(transcript::QVVideoThumbnailManager(transcript::QVVideoThumbnailManager::defaultCacheFolder(), QImage())
                        .saveThumbnail(green, kCachedFile));

        shell->window().resize(1400, 860);
        launchAndSignIn("viewer@example.com", static_cast<int>(located.size()));
        if (HasFatalFailure())
            return;
        for (const auto& [uuid, media] : located)
            locateMedia(uuid, media);
    }

    TranscriptScreen& screen() { return shell->transcriptScreen(); }
    transcript::ViewerView& viewer() { return *screen().viewer(); }
    Player& player() { return screen().mainPlayer().player(); }
    QToolButton* button(const QString& name) { return shell->window().findChild<QToolButton*>(name); }

    // Opens the file from the files list and waits until its media is ready to play.
    void open(const char* uuid)
    {
        AppDelegate& ad = shell->ad();
        openFromFilesList(uuid);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitFor([&] {
            return ad.currentMode == 2 && !shell->window().isCoverShown() && ad.currentFile && ad.currentFile->uuid == uuid &&
                   ad.words.size() == kWordCount && ad.isReadyToPlay && button("playPauseButton")->isEnabled();
        }));
        // The keys go to the transcript, as after a click in it.
        shell->window().resetFocus();
        QApplication::processEvents();
    }

    // The key handler, or the text view of an edit: whatever has the transcript's keyboard focus.
    QWidget* focus()
    {
        waitFor([&] {
            return shell->window().focusWidget() == shell->editingControls().keyHandler() ||
                   (shell->ad().isEditing && shell->window().focusWidget());
        });
        return shell->window().focusWidget();
    }

    void screenshot(const QString& name)
    {
        QApplication::processEvents();
        QGuiApplication::primaryScreen()->grabWindow(shell->window().winId()).save(shots + "/" + name + ".png");
    }

    double rate() { return player().rate(); }

    QString video;
    QString undecodable;
    QString lastGroup;
    std::vector<std::pair<const char*, QString>> located;
};

TEST_F(Playback, VideoShowsInTheViewerAndPlaysFromTheToolbar)
{
    shell->window().show();
    open(kVideoFile);
    transcript::ViewerView& shown = viewer();

    // The picture, 4:3 as the video is, under the toolbar's margin, with something of the video
    // in it and no codec warning over it.
    ASSERT_TRUE(shown.isVisible());
    EXPECT_DOUBLE_EQ(shown.aspectRatio(), 0.75);
    EXPECT_NEAR(shown.height(), transcript::ViewerView::kTopMargin + shown.width() * 0.75, 1.0);
    EXPECT_FALSE(shown.showsUnsupportedCodec());
    EXPECT_TRUE(waitFor([&] { return coloursIn(shown.picture()->grab().toImage()) >= 16; }))
        << "the viewer shows no picture of the video";

    // The rate buttons show the stored rate and change it; a stopped player stays stopped.
    ASSERT_NE(button("rate100Segment"), nullptr);
    EXPECT_TRUE(button("rate100Segment")->isChecked());
    button("rate150Segment")->click();
    EXPECT_EQ(preferences->integerForKey(transcript::TranscriptTransport::kPlaybackRateKey), 150);
    EXPECT_TRUE(button("rate150Segment")->isChecked());
    EXPECT_EQ(rate(), 0);

    // The play button plays at the stored rate and shows it is playing; the picture moves.
    const QImage still = shown.picture()->grab().toImage();
    button("playPauseButton")->click();
    ASSERT_TRUE(waitFor([&] { return rate() == 1.5; }));
    EXPECT_TRUE(button("playPauseButton")->property("playing").toBool());
    ASSERT_TRUE(waitFor([&] { return shown.picture()->grab().toImage() != still; }));
    button("rate200Segment")->click();
    EXPECT_TRUE(waitFor([&] { return rate() == 2.0; }));
    // The keys change the rate as the buttons do, and the buttons show it.
    QTest::keyClick(focus(), Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return rate() == 1.5; }));
    EXPECT_TRUE(button("rate150Segment")->isChecked());
    EXPECT_FALSE(button("rate200Segment")->isChecked());

    // The media tab's waveforms follow the playhead while it plays.
    shell->performAction("selectRightPanelTab:", 2);
    auto waveforms = [&]() -> transcript::QVScrubWaveforms* {
        for (QWidget* child : screen().audioConfiguration().view()->findChildren<QWidget*>())
            if (auto* strip = dynamic_cast<transcript::QVScrubWaveforms*>(child); strip && strip->isVisible())
                return strip;
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return waveforms() != nullptr; }));
    EXPECT_TRUE(waitFor([&] { return waveforms()->proportionValue() > 0.05f; }));
    screenshot("playback-video-playing");
    button("playPauseButton")->click();
    ASSERT_TRUE(waitFor([&] { return rate() == 0; }));
    EXPECT_FALSE(button("playPauseButton")->property("playing").toBool());

    // A drag along the waveforms moves the playhead to where it ends, stopped as it was.
    transcript::QVScrubWaveforms* strip = waveforms();
    const int y = strip->height() / 2;
    // The drag moves on until the player has caught up: a position that comes while the last
    // one is still being sought is dropped, as a fast drag's are.
    const QPoint end(strip->width() * 3 / 4, y);
    const std::int64_t target = transcript::TranscriptTransport::scrubTarget(
        shell->ad().words, std::llround(0.75 * screen().mainPlayer().durationSeconds() * 1000));
    // The scrub seek lands on the key picture nearest the target; they come every second.
    auto nearTarget = [&] { return std::abs(screen().mainPlayer().currentMilliseconds() - target) <= 1000; };
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(strip->width() / 4, y));
    EXPECT_TRUE(waitFor([&] {
        QMouseEvent move(QEvent::MouseMove, QPointF(end), strip->mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(strip, &move);
        return nearTarget();
    })) << "the player is at " << screen().mainPlayer().currentMilliseconds() << " ms, not near " << target;
    QTest::mouseRelease(strip, Qt::LeftButton, {}, end);
    EXPECT_EQ(rate(), 0);
    EXPECT_TRUE(waitFor([&] { return std::abs(strip->proportionValue() * 30'000 - screen().mainPlayer().currentMilliseconds()) < 100; }))
        << "the waveforms' playhead is at " << strip->proportionValue();

    // Three words selected with the keyboard: their count and length in the toolbar.
    shell->window().resetFocus();
    QTest::keyClick(focus(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(focus(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_TRUE(waitFor([&] { return shell->window().selectionDurationDisplay()->text().startsWith("| 3 words selected | 0:0"); }))
        << "the toolbar shows \"" << shell->window().selectionDurationDisplay()->text().toStdString() << "\"";
    EXPECT_TRUE(shell->window().selectionDurationDisplay()->isVisible());
    screenshot("playback-video-selection");

    // A step button shows its "on" image as it is pressed, and its image at rest again after.
    QToolButton* next = button("nextWordButton");
    ASSERT_TRUE(next->isEnabled());
    next->click();
    EXPECT_TRUE(showsBrandColour(next->icon().pixmap(transcript::kNavigationImageSize).toImage()));
    EXPECT_TRUE(waitFor([&] { return !showsBrandColour(next->icon().pixmap(transcript::kNavigationImageSize).toImage()); }));

    // Leaving for the files list takes a thumbnail of the playhead's picture: the row shows it
    // and it is kept for the next start.
    shell->performAction("showFiles:", 0);
    ASSERT_TRUE(waitFor([&] { return shell->ad().currentMode == 1; }));
    const auto& files = shell->filesList().filesSearchResults();
    const auto row = std::find_if(files.begin(), files.end(), [](const auto& file) { return file->uuid == kVideoFile; });
    ASSERT_NE(row, files.end());
    EXPECT_GE(coloursIn((*row)->thumbnail), 16);
    EXPECT_TRUE(QFileInfo::exists(transcript::QVVideoThumbnailManager::defaultCacheFolder() + "/" + kVideoFile + ".jpg"));
    QVTableCellViewFile* cell = nullptr;
    ASSERT_TRUE(waitFor([&] {
        cell = shell->filesList().cellAtRow(row - files.begin(), true);
        return cell && coloursIn(cell->imageView()->pixmap().toImage()) >= 16;
    })) << "the files list shows no picture of the video";
}

TEST_F(Playback, FilesListShowsTheKeptThumbnail)
{
    shell->window().show();
    const auto& files = shell->filesList().filesSearchResults();
    const auto row = std::find_if(files.begin(), files.end(), [](const auto& file) { return file->uuid == kCachedFile; });
    ASSERT_NE(row, files.end());
    QVTableCellViewFile* cell = nullptr;
    ASSERT_TRUE(waitFor([&] {
        cell = shell->filesList().cellAtRow(row - files.begin(), true);
        return cell && !cell->imageView()->pixmap().isNull();
    }));
    const QImage shown = cell->imageView()->pixmap().toImage();
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_LT(middle.red(), 60);
    EXPECT_GT(middle.green(), 150);
    screenshot("playback-files-thumbnails");
}

TEST_F(Playback, ViewerFollowsWhatTheMediaCanShow)
{
    shell->window().show();
    QWidget* panel = screen().audioConfiguration().view();

    // Sound only: the viewer collapses and the panel moves up, the media tab without a margin.
    open(kAudioFile);
    EXPECT_EQ(viewer().height(), 0);
    EXPECT_EQ(panel->layout()->contentsMargins().top(), 0);
    screenshot("playback-audio-only");

    // A video whose media has no picture to show: the default shape, the codec picture over it,
    // and the sound still plays.
    open(kNoPictureFile);
    EXPECT_DOUBLE_EQ(viewer().aspectRatio(), 0.5625);
    EXPECT_NEAR(viewer().height(), transcript::ViewerView::kTopMargin + viewer().width() * 0.5625, 1.0);
    EXPECT_TRUE(viewer().showsUnsupportedCodec());
    EXPECT_TRUE(viewer().unsupportedCodecPicture()->isVisible());
    EXPECT_GE(coloursIn(viewer().unsupportedCodecPicture()->grab().toImage()), 3);
    EXPECT_EQ(panel->layout()->contentsMargins().top(), 10);
    screenshot("playback-no-picture");
    button("playPauseButton")->click();
    EXPECT_TRUE(waitFor([&] { return rate() > 0 && screen().mainPlayer().currentMilliseconds() > 300; }));
    button("playPauseButton")->click();
    ASSERT_TRUE(waitFor([&] { return rate() == 0; }));

    // A video whose picture no decoder here reads, its media located on this computer: the codec
    // picture covers the viewer at the video's shape, and the sound plays with the time moving.
    open(kUndecodableFile);
    EXPECT_DOUBLE_EQ(viewer().aspectRatio(), 0.75);
    EXPECT_TRUE(viewer().showsUnsupportedCodec());
    EXPECT_TRUE(viewer().unsupportedCodecPicture()->isVisible());
    EXPECT_GE(coloursIn(viewer().unsupportedCodecPicture()->grab().toImage()), 3);
    screenshot("playback-unknown-codec");
    button("playPauseButton")->click();
    EXPECT_TRUE(waitFor([&] { return rate() > 0 && screen().mainPlayer().currentMilliseconds() > 300; }));
    EXPECT_TRUE(button("playPauseButton")->property("playing").toBool());
    EXPECT_EQ(player().status(), Player::Status::ReadyToPlay);
    button("playPauseButton")->click();
    ASSERT_TRUE(waitFor([&] { return rate() == 0; }));

    // Media that cannot be found: the placeholder's picture, and no codec warning over it.
    open(kMissingFile);
    ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
    openMessageBox(&shell->window())->accept();
    EXPECT_FALSE(viewer().showsUnsupportedCodec());
    EXPECT_TRUE(waitFor([&] { return coloursIn(viewer().picture()->grab().toImage()) >= 4; }))
        << "the viewer does not show the missing media's picture";
    screenshot("playback-missing-media");

    // A video again: the codec picture goes.
    open(kVideoFile);
    EXPECT_FALSE(viewer().showsUnsupportedCodec());
}

TEST_F(Playback, SelectionPlaysInItsOwnPicture)
{
    shell->window().show();
    open(kVideoFile);
    QTest::keyClick(focus(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(focus(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(focus(), Qt::Key_Space, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return viewer().selectionPicture()->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return coloursIn(viewer().selectionPicture()->grab().toImage()) >= 16; }));
    EXPECT_EQ(rate(), 0);
}

TEST_F(Playback, ControlSpaceDuringAnEditEndsItAndPlaysOn)
{
    shell->window().show();
    open(kVideoFile);
    AppDelegate& ad = shell->ad();
    // To the fourth word, one step at a time: each waits for the last one's seek.
    for (const char* word : {"shot", "the", "opening"}) {
        QTest::keyClick(focus(), Qt::Key_Right);
        ASSERT_TRUE(waitFor([&] { return ad.currentWord && ad.currentWord->name() == word; }));
    }
    QTest::keyClick(focus(), Qt::Key_X);
    ASSERT_TRUE(waitFor([&] { return ad.isEditing; }));
    QTest::keyClick(focus(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return !ad.isEditing && rate() > 0; }));
    // The edit is kept.
    EXPECT_TRUE(waitFor([&] { return storedTranscript(*service, kVideoFile).rfind("we shot the x at", 0) == 0; }))
        << storedTranscript(*service, kVideoFile);
}

// An upright picture is held to what leaves the words/search/media panel its room at every
// window size, and shows at its shape, narrower than the viewer and centred on black.
TEST_F(Playback, ATallPictureLeavesThePanelItsRoom)
{
    shell->window().show();
    open(kPortraitFile);
    QWidget* tabs = shell->window().findChild<QWidget*>(QStringLiteral("rightPanelTabView"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_DOUBLE_EQ(viewer().aspectRatio(), 320.0 / 180.0);
    for (const QSize size : {QSize(1400, 860), QSize(960, 640), QSize(1920, 1080), QSize(1400, 700)}) {
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        shell->window().resize(size);
        QWidget* column = viewer().parentWidget();
        EXPECT_TRUE(waitFor([&] {
            return shell->window().size() == size && viewer().height() <= transcript::ViewerView::heightCap(column->height()) &&
                   tabs->height() >= std::min(transcript::ViewerView::kPanelKeeps, column->height() / 2);
        })) << at << ": the viewer is " << viewer().height() << " high and the panel " << tabs->height()
            << " in a column of " << column->height() << " in a window " << shell->window().height() << " high";
        EXPECT_LE(tabs->mapTo(&shell->window(), QPoint(0, tabs->height())).y(), shell->window().height()) << at;
        // Pillared: black at the sides, the picture in the middle.
        ASSERT_TRUE(waitFor([&] { return coloursIn(viewer().picture()->grab().toImage()) >= 8; })) << at;
        const QImage shown = viewer().picture()->grab().toImage();
        EXPECT_EQ(QColor(shown.pixel(2, shown.height() / 2)), QColor(Qt::black)) << at;
        EXPECT_EQ(QColor(shown.pixel(shown.width() - 3, shown.height() / 2)), QColor(Qt::black)) << at;
        screenshot(QStringLiteral("playback-upright-%1x%2").arg(size.width()).arg(size.height()));
    }
}

// A file's media moved away while the program runs, after the file was open once: opened again,
// it is found missing as a start would find it (the warning, the missing-media button, the
// placeholder's picture), and its own transcript opens, can be played and edited.
TEST_F(Playback, MediaMovedAwayWhileTheProgramRunsIsFoundMissingAtTheNextOpen)
{
    AppDelegate& ad = shell->ad();
    open(kPortraitFile);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(ad.currentFile->hasMissingMediaFiles);
    open(kAudioFile);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QDir().mkpath(home.path() + "/elsewhere"));
    ASSERT_TRUE(QFile::rename(home.path() + "/upright.mp4", home.path() + "/elsewhere/upright.mp4"));

    openFromFilesList(kPortraitFile);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
    EXPECT_EQ(openMessageBox(&shell->window())->text(), "One or more media files are missing.");
    openMessageBox(&shell->window())->accept();
    ASSERT_TRUE(waitFor([&] {
        return ad.currentMode == 2 && !shell->window().isCoverShown() && ad.currentFile && ad.currentFile->uuid == kPortraitFile &&
               ad.words.size() == kWordCount && ad.isReadyToPlay;
    }));
    EXPECT_TRUE(ad.currentFile->hasMissingMediaFiles);
    EXPECT_FALSE(ad.currentFile->mediaFiles.front()->mediaOnline);
    EXPECT_TRUE(waitFor([&] { return shell->window().missingMediaButton()->isVisible(); }));
    EXPECT_FALSE(viewer().showsUnsupportedCodec());
    EXPECT_TRUE(waitFor([&] { return coloursIn(viewer().picture()->grab().toImage()) >= 4; }))
        << "the viewer does not show the missing media's picture";
    screenshot("playback-media-moved-while-running");
    ASSERT_TRUE(ad.speakerRanges.first() && ad.speakerRanges.first()->speaker);
    EXPECT_EQ(ad.speakerRanges.first()->speaker->name, "Speaker 1");

    button("playPauseButton")->click();
    EXPECT_TRUE(waitFor([&] { return rate() > 0 && screen().mainPlayer().currentMilliseconds() > 300; }));
    button("playPauseButton")->click();
    ASSERT_TRUE(waitFor([&] { return rate() == 0; }));

    // A word of it is corrected and stored, as in a file whose media are here.
    shell->window().resetFocus();
    QTest::keyClick(focus(), Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return ad.currentWord && ad.currentWord->name() == "shot"; }));
    QTest::keyClick(focus(), Qt::Key_S);
    ASSERT_TRUE(waitFor([&] { return ad.isEditing; }));
    QTest::keyClicks(focus(), "hut");
    QTest::keyClick(focus(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !ad.isEditing; }));
    EXPECT_TRUE(waitFor([&] { return storedTranscript(*service, kPortraitFile).rfind("we shut the", 0) == 0; }))
        << storedTranscript(*service, kPortraitFile);
}

// Dragged to its end and past it, the scrub bar shows the stream's last picture, not the key
// picture two before it, and the files list's thumbnail taken there is that picture too.
TEST_F(Playback, TheEndShowsTheLastPictureOfAKeyBPEnding)
{
    // Two words, both before the media's end: the bar's end is not drawn to a word.
    PushIdGenerator ids;
    const std::int64_t now = 1'765'000'200'000;
    service->serviceWrite(std::string("transcripts/") + kLastGroupFile + "/words",
                          DatabaseValue::map({{ids.next(now), DatabaseValue::object({{"name", "rolling"}, {"start", 0}, {"end", 900},
                                                                                     {"status", 0}, {"favorite", false},
                                                                                     {"deleted", false}, {"new_paragraph", false}})}}));
    shell->window().show();
    AppDelegate& ad = shell->ad();
    openFromFilesList(kLastGroupFile);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] {
        return ad.currentMode == 2 && ad.currentFile && ad.currentFile->uuid == kLastGroupFile && ad.isReadyToPlay &&
               button("playPauseButton")->isEnabled();
    }));

    // The pictures the file ends with, as a plain reading of it gives them at the viewer's size.
    const Asset asset = test::inspected(lastGroup.toStdString());
    const Composition composition = Composition::fromAsset(asset);
    const int track = composition.tracksWithMediaType(MediaType::Video).front()->trackID();
    const auto [shownWidth, shownHeight] = player().videoSurface()->displaySize();
    ASSERT_GT(shownWidth, 0);
    auto pictureAt = [&](const MediaTime& time) {
        auto reader = VideoFrameReader::make(composition, track, time);
        if (reader)
            reader.value()->setMaximumSize(shownWidth, shownHeight);
        auto picture = reader ? reader.value()->next() : std::nullopt;
        return picture ? picture->image : VideoImage();
    };
    const VideoImage last = pictureAt(asset.duration());
    const VideoImage key = pictureAt(MediaTime(3, 1));
    ASSERT_FALSE(last.rgb.empty());
    ASSERT_NE(last.rgb, key.rgb);

    shell->performAction("selectRightPanelTab:", 2);
    transcript::QVScrubWaveforms* strip = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* child : screen().audioConfiguration().view()->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<transcript::QVScrubWaveforms*>(child); found && found->isVisible())
                strip = found;
        return strip != nullptr;
    }));
    const int y = strip->height() / 2;
    const QPoint past(strip->width() + 40, y);
    const auto end = static_cast<std::int64_t>(asset.duration().seconds() * 1000);
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(strip->width() / 2, y));
    EXPECT_TRUE(waitFor([&] {
        QMouseEvent move(QEvent::MouseMove, QPointF(past), strip->mapToGlobal(QPointF(past)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(strip, &move);
        return screen().mainPlayer().currentMilliseconds() >= end;
    })) << "the player is at " << screen().mainPlayer().currentMilliseconds() << " ms, not at the end, " << end;
    QTest::mouseRelease(strip, Qt::LeftButton, {}, past);
    ASSERT_TRUE(waitFor([&] { return !ad.isSeekingToScrubBarPosition; }));
    std::shared_ptr<const VideoFrame> shown;
    EXPECT_TRUE(waitFor([&] {
        shown = player().videoSurface()->frameAt(player().currentTime().seconds());
        return shown && shown->image.rgb == last.rgb;
    })) << (shown && shown->image.rgb == key.rgb ? "the key picture shows" : "another picture shows") << ": "
        << (shown ? std::to_string(shown->time) + " s, " + std::to_string(shown->image.width) + "x" + std::to_string(shown->image.height)
                  : std::string("none"))
        << ", the last " << last.width << "x" << last.height << ", the player at " << player().currentTime().seconds() << " s of "
        << asset.duration().seconds() << ", the view now " << player().videoSurface()->displaySize().first << "x"
        << player().videoSurface()->displaySize().second;
    screenshot("playback-last-picture");

    // The thumbnail taken on leaving is the last picture, not the key picture.
    shell->performAction("showFiles:", 0);
    ASSERT_TRUE(waitFor([&] { return ad.currentMode == 1; }));
    const auto& files = shell->filesList().filesSearchResults();
    const auto row = std::find_if(files.begin(), files.end(), [](const auto& file) { return file->uuid == kLastGroupFile; });
    ASSERT_NE(row, files.end());
    const QImage thumbnail = (*row)->thumbnail;
    ASSERT_FALSE(thumbnail.isNull());
    auto image = [&](const VideoImage& picture) {
        return QImage(picture.rgb.data(), picture.width, picture.height, picture.width * 3, QImage::Format_RGB888).copy();
    };
    EXPECT_LT(difference(thumbnail, image(last)), difference(thumbnail, image(key)));
}

// A search result's click in a file whose media went missing before its length was known: the
// player plays the missing-media movie for its own few seconds only. A hit beyond them is
// selected, as nothing can be played there and nothing is chosen by where the player stands; a
// hit within them plays as with media.
TEST_F(Playback, ASearchResultClickWithoutMediaSelectsTheHit)
{
    shell->window().show();
    open(kMissingUnmeasuredFile);
    ASSERT_TRUE(waitFor([&] { return openMessageBox(&shell->window()) != nullptr; }));
    openMessageBox(&shell->window())->accept();
    ASSERT_LT(screen().mainPlayer().durationSeconds(), 13.2);
    AppDelegate& ad = shell->ad();
    shell->performAction("performFindPanelAction:", 1);
    search::QVSearchViewController& search = screen().search();
    search.searchField()->setFocus();
    QTest::keyClicks(search.searchField(), "the");
    ASSERT_TRUE(waitFor([&] { return search.tableView()->isVisible() && search.tableView()->model()->rowCount() == 3; }));
    auto click = [&](int row) {
        QRect result;
        ASSERT_TRUE(waitFor([&] {
            result = search.tableView()->visualRect(search.tableView()->model()->index(row, 1));
            return result.isValid() && search.tableView()->viewport()->rect().contains(result.center());
        }));
        QTest::mouseClick(search.tableView()->viewport(), Qt::LeftButton, {}, result.center());
    };
    // "the" is the 3rd, 12th and 22nd word, at 2.4 s, 13.2 s and 25.2 s.
    for (const int row : {1, 2}) {
        click(row);
        const std::size_t hit = row == 1 ? 11 : 21;
        EXPECT_TRUE(waitFor([&] {
            return ad.selectionWordStart == ad.words.at(hit) && ad.selectionWordEnd == ad.words.at(hit) &&
                   !search.isLocatingToSearchResult();
        })) << "row " << row << ": the selection is "
            << (ad.selectionWordStart ? ad.selectionWordStart->name().toStdString() : std::string("none"));
        EXPECT_EQ(ad.currentWord, ad.words.at(hit)) << row;
        EXPECT_EQ(rate(), 0) << row;
        if (row == 1)
            screenshot("playback-search-without-media");
    }
    click(0);
    EXPECT_TRUE(waitFor([&] { return ad.playbackStartTime == MediaTime(2400, 1000) && !search.isLocatingToSearchResult(); }));
    EXPECT_TRUE(waitFor([&] { return ad.currentWord == ad.words.at(2) && !ad.selectionWordStart; }));
}

}  // namespace
}  // namespace qv::shell
