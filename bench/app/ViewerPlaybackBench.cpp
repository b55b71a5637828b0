// The program in its window, playing a 1080p, 25-a-second H.264 clip with its sound (silent
// output on the real clock) in the viewer of the default 1400x860 window, against the service it
// starts for itself; beside it, in the same run, FFmpeg's own player plays the same file for as
// long in a window of the viewer's size. Figures and targets:
//   processor time while playing, as a share of one core (the program's whole process)
//                                                              <= 2 x FFmpeg's player's share
//   pictures held on screen for 60 ms or more (a picture lasts 40 ms)
//                                              near the pictures FFmpeg's player drops (its -stats)
//   a keystroke while correcting a word in the file's one 30,000-word range, to the window's
//   repaint, on the main thread, with the video open and with the viewer hidden
//                                                  the same within 0.2 ms: typing does not slow down
//
//   viewer_playback_bench [--seconds N]                                      (defaults to 30 s)
// Needs an X display (Xvfb) for both players:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/app/viewer_playback_bench
#include "BenchAccount.h"

#include "app/shell/ApplicationShell.h"
#include "app/shell/QVApplication.h"
#include "platform/media/Player.h"
#include "platform/media/VideoView.h"
#include "transcript-view/QVTextView.h"
#include "transcript-view/ViewerView.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::shell;

namespace {

constexpr double kPictureSeconds = 1.0 / 25;
constexpr double kHeldSeconds = 0.060;

double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// Notes when each picture first reaches the viewer's screen: its paint is about to show it.
class PaintWatch final : public QObject {
public:
    PaintWatch(QWidget* picture, Player& player) : player_(player) { picture->installEventFilter(this); }

    QElapsedTimer clock;
    std::vector<double> firstPainted;  // seconds since the clock started, one per picture

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && clock.isValid()) {
            auto picture = player_.videoSurface()->frameAt(player_.currentTime().seconds());
            if (picture && picture != last_) {
                firstPainted.push_back(clock.nsecsElapsed() / 1e9);
                last_ = picture;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Player& player_;
    std::shared_ptr<const VideoFrame> last_;
};

// Processor time of the main thread, in ms: on a busy machine the wall time also holds the time
// other processes had the processor.
double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The main thread's median processor time, in ms, of keys typed into an inline edit of word
// `index`, each until the window has repainted.
double keystrokeMedian(QtDispatcher& queue, ApplicationShell& shell, std::size_t index)
{
    AppDelegate& ad = shell.ad();
    const std::shared_ptr<QVWord> word = ad.words.at(index);
    QVTextView* row = word->speakerRange ? word->speakerRange->textView : nullptr;
    if (!row)
        return -1;
    const QRectF glyphs = row->boundingRectForRange({word->characterStart, word->name().size()});
    QTest::mouseClick(row, Qt::LeftButton, {}, glyphs.center().toPoint());
    if (!bench::waitFor([&] { return ad.currentWord == word; }))
        return -1;
    bench::settle(queue);
    QTest::keyClicks(shell.window().focusWidget(), "x");
    if (!bench::waitFor([&] { return ad.isEditing; }))
        return -1;
    bench::settle(queue);
    std::vector<double> times;
    const Qt::Key keys[] = {Qt::Key_A, Qt::Key_B, Qt::Key_C, Qt::Key_Backspace, Qt::Key_D, Qt::Key_Space, Qt::Key_E};
    for (int i = 0; i < 28; ++i) {
        const double start = threadMilliseconds();
        QTest::keyClick(shell.window().focusWidget(), keys[i % std::size(keys)]);
        bench::settle(queue);
        shell.window().repaint();
        times.push_back(threadMilliseconds() - start);
    }
    QTest::keyClick(shell.window().focusWidget(), Qt::Key_Escape);
    bench::settle(queue);
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct FfplayOutcome {
    double coreShare = 0;
    int dropped = -1;
};

FfplayOutcome playFfplay(const QString& clip, double seconds, QSize size, const QString& folder)
{
    FfplayOutcome outcome;
    QProcess ffplay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("SDL_AUDIODRIVER", "dummy");
    ffplay.setProcessEnvironment(environment);
    ffplay.setStandardErrorFile(folder + "/ffplay.log");
    const double before = processorSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    ffplay.start("ffplay", {"-hide_banner", "-loglevel", "error", "-stats", "-autoexit", "-t", QString::number(seconds), "-x",
                            QString::number(size.width()), "-y", QString::number(size.height()), clip});
    if (!ffplay.waitForFinished(static_cast<int>(seconds * 1000) + 60'000) || ffplay.exitCode() != 0)
        return outcome;
    outcome.coreShare = (processorSeconds(RUSAGE_CHILDREN) - before) / (clock.elapsed() / 1000.0) * 100;
    QFile log(folder + "/ffplay.log");
    log.open(QIODevice::ReadOnly);
    const std::string text = log.readAll().toStdString();
    // Its statistics line is rewritten in place: the last count is the one at the end.
    const std::regex dropped(R"(fd=\s*(\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), dropped); it != std::sregex_iterator(); ++it)
        outcome.dropped = std::stoi((*it)[1]);
    return outcome;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 30;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--seconds")
            seconds = std::atof(argv[i + 1]);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    QVApplication application(argc, argv);
    QtDispatcher queue;

    const QString clip = home.path() + "/interview-1080p25.mp4";
    if (!bench::writeClip(clip, seconds + 2))
        return std::printf("the clip could not be made\n"), 1;

    const QString folder = home.path() + "/account";
    const bench::TranscriptFile file{"00000000000000000000000000000001", 30'000, 1, "Interview", clip.toStdString()};
    if (!bench::writeAccount(queue, folder, {file}))
        return std::printf("the account and its file could not be written\n"), 1;
    bench::Launch launch(queue, folder);
    ApplicationShell& shell = launch.shell;
    shell.window().resize(1400, 860);
    shell.window().show();
    if (!bench::start(launch) || !bench::signIn(shell))
        return std::printf("the program did not sign in\n"), 1;
    bench::locateMedia(launch, file);
    if (!bench::open(shell, file, 1) || !bench::waitFor([&] { return shell.ad().isReadyToPlay; }))
        return std::printf("the file did not open ready to play\n"), 1;

    TranscriptScreen& screen = shell.transcriptScreen();
    Player& player = screen.mainPlayer().player();
    QWidget* picture = screen.viewer()->picture();
    // A viewer without an area shows nothing to measure, and ffplay given its size opens no
    // window: the run is reported as not measured, never as figures.
    if (!bench::waitFor([&] { return picture->isVisible() && !picture->size().isEmpty(); }, 10'000))
        return std::printf("not measured: the viewer is %dx%d on the screen\n", picture->width(), picture->height()), 1;
    const QSize size = picture->size();
    std::printf("playing %.0f s of a 1920x1080 25 fps H.264 clip, the viewer %dx%d\n", seconds, size.width(), size.height());

    const FfplayOutcome reference = playFfplay(clip, seconds, size, home.path());
    if (reference.coreShare <= 0 || reference.dropped < 0)
        return std::printf("not measured: ffplay did not play the clip to its end with its statistics\n"), 1;
    std::printf("  ffplay:  %5.1f %% of a core, %d pictures dropped\n", reference.coreShare, reference.dropped);

    PaintWatch watch(picture, player);
    const double before = processorSeconds(RUSAGE_SELF);
    watch.clock.start();
    player.play();
    bench::waitFor([&] { return watch.clock.elapsed() >= seconds * 1000; }, static_cast<int>(seconds * 1000) + 10'000);
    const double elapsed = watch.clock.nsecsElapsed() / 1e9;
    const double share = (processorSeconds(RUSAGE_SELF) - before) / elapsed * 100;
    player.pause();
    if (watch.firstPainted.size() < 2)
        return std::printf("not measured: the program's viewer painted %zu pictures\n", watch.firstPainted.size()), 1;
    int held = 0;
    for (std::size_t i = 1; i < watch.firstPainted.size(); ++i)
        held += watch.firstPainted[i] - watch.firstPainted[i - 1] >= kHeldSeconds;
    const int pictures = static_cast<int>(elapsed / kPictureSeconds);
    std::printf("  program: %5.1f %% of a core (%.2f x ffplay), %d of %d pictures held >= 60 ms, %d never shown\n", share,
                share / std::max(reference.coreShare, 0.1), held, pictures,
                std::max(0, pictures - static_cast<int>(watch.firstPainted.size())));

    // Paused, typing: with the video in the viewer, and with the viewer hidden.
    bench::waitFor([&] { return player.rate() == 0; });
    const double withVideo = keystrokeMedian(queue, shell, 200);
    screen.viewer()->hide();
    bench::settle(queue);
    const double withoutViewer = keystrokeMedian(queue, shell, 210);
    if (withVideo < 0 || withoutViewer < 0)
        return std::printf("not measured: a word of the transcript could not be typed into\n"), 1;
    std::printf("  a keystroke in the 30,000-word range to the window's repaint: %.2f ms with the video, %.2f ms with the "
                "viewer hidden (main thread, median)\n",
                withVideo, withoutViewer);
    return 0;
}
