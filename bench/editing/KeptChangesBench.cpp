// Times the window's thread while a whole-transcript command (all 30,000 words set in capitals)
// is kept on this computer because the service's disk is full: the command's own turn, each turn
// that sends its writes and takes their refusals, a round of sending them again, and, at the
// account's next sign-in on a service with room, each turn that reads the journal and sends what
// it holds. Target: no turn of the window's thread over 100 ms. Each figure is also given with the
// changes kept in memory only (no journal), which is what the database client and the commands
// cost by themselves; and how long the journal's own thread takes to have the command on disk.

#include "BenchTranscript.h"

#include "editing/KeptChangesJournal.h"

#include <QGuiApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTurnTargetMs = 100;
constexpr const char* kUid = "BENCH-ACCOUNT";

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The longest task the main queue runs while `work` drives it.
class LongestTurn {
public:
    explicit LongestTurn(qv::ManualDispatcher& main)
    {
        main.addTurnEndObserver([this] {
            const auto now = Clock::now();
            if (timing_)
                longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
            last_ = now;
        });
    }
    template <class Work>
    double during(Work work)
    {
        longest_ = 0;
        last_ = Clock::now();
        timing_ = true;
        work();
        timing_ = false;
        return longest_;
    }

private:
    bool timing_ = false;
    Clock::time_point last_;
    double longest_ = 0;
};

struct Figures {
    double commandTurn = 0;
    double sending = 0;
    double resending = 0;
    double replaying = 0;
    double onDisk = 0;
    double replayed = 0;
    std::size_t keptKeys = 0;
    bool stored = false;
    double longest() const { return std::max({commandTurn, sending, resending, replaying}); }
};

// The command while the disk is full, a round sending it again, and the next sign-in on a service
// with room; kept on this computer's disk when `withJournal`, in memory otherwise.
Figures run(bool withJournal)
{
    Figures figures;
    QTemporaryDir folder;
    // The service keeps its store in memory where it can: in the program the service's disk work
    // is done by another process (or thread), never by the window's thread, which is what is timed.
    QTemporaryDir serviceFolder((QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath()) + "/qv-bench-XXXXXX");
    std::atomic<bool> diskFull = false;
    bench::BenchTranscript transcript(serviceFolder.path().toStdString() + "/service", [&] { return diskFull.load(); });
    AppDelegate& ad = transcript.ad;
    qv::ManualDispatcher& main = transcript.main;
    KeptChangesJournal journal(folder.path().toStdString() + "/kept-changes");
    TranscriptWriter& writer = transcript.editing->environment.writer;
    ad.currentUser = qv::User{kUid, "bench@example.com", true};
    if (withJournal)
        writer.setJournal(&journal);
    writer.accountSignedIn(kUid);
    journal.flush();
    main.drain();
    LongestTurn turns(main);

    diskFull = true;
    auto start = Clock::now();
    transcript.editing->caseCommands.editWordsToUppercaseAll(ad.words, true);
    figures.commandTurn = since(start);
    figures.sending = turns.during([&] { main.drain(); });
    start = Clock::now();
    journal.flush();
    figures.onDisk = since(start);
    if (!ad.transcriptWritesKept)
        return figures;
    figures.resending = turns.during([&] { main.advance(TranscriptWriter::kFirstResendSeconds); });
    journal.flush();
    figures.keptKeys = journal.load(kUid).changes.size();

    // The next sign-in, on a service with room: another client and writer, as after a restart;
    // without the journal, the same writer sends what it holds.
    diskFull = false;
    qv::DatabaseClient later{transcript.backend, main};
    AppDelegate next;
    next.fbRef = later.root();
    next.undoManager = std::make_shared<qv::UndoManager>(main);
    TranscriptWriter again{next, main, transcript.alerts};
    again.setJournal(&journal);
    next.currentUser = qv::User{kUid, "bench@example.com", true};
    const auto& last = ad.words.at(ad.words.size() - 1);
    const std::string lastWord = "transcripts/BENCH/words/" + last->uuid.toStdString() + "/name";
    const bool& kept = withJournal ? next.transcriptWritesKept : ad.transcriptWritesKept;
    start = Clock::now();
    figures.replaying = turns.during([&] {
        if (withJournal)
            again.accountSignedIn(kUid);
        else
            main.advance(TranscriptWriter::kFirstResendSeconds * 2);
    });
    figures.replaying = std::max(figures.replaying, turns.during([&] {
        main.runUntil([&] { return !kept && transcript.backend.value(lastWord).toString() == last->name().toStdString(); }, 120);
    }));
    figures.replayed = since(start);
    journal.flush();
    figures.stored = !std::filesystem::exists(journal.fileOf(kUid)) &&
                     transcript.backend.value(lastWord).toString() == last->name().toStdString();
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    std::printf("kept changes: a command on all %d words while the service's disk is full (%s build%s)\n", bench::kWords,
                QV_BUILD_TYPE, std::string_view(QV_BUILD_TYPE) == "Release" ? "" : "; the target is for a Release build");
    const Figures memory = run(false);
    const Figures disk = run(true);
    auto row = [](const char* what, double inMemory, double withJournal) {
        std::printf("  %-48s %9.1f ms %9.1f ms\n", what, inMemory, withJournal);
    };
    std::printf("  %-48s %12s %12s\n", "", "in memory", "on disk");
    row("the command's turn (with its writes)", memory.commandTurn, disk.commandTurn);
    row("longest turn sending and taking the refusals", memory.sending, disk.sending);
    row("longest turn of a round sending them again", memory.resending, disk.resending);
    row("longest turn sending them at the next sign-in", memory.replaying, disk.replaying);
    row("the whole sending at the next sign-in", memory.replayed, disk.replayed);
    std::printf("  the journal's own thread had the command on disk %.1f ms after the refusals were taken (%zu keys kept)\n",
                disk.onDisk, disk.keptKeys);
    const bool stored = memory.stored && disk.stored;
    const double longest = disk.longest();
    std::printf("  longest turn with the journal %.1f ms (%+.1f ms against memory only), target %.0f ms: %s%s\n", longest,
                longest - memory.longest(), kTurnTargetMs, longest <= kTurnTargetMs ? "met" : "MISSED",
                stored ? "" : "; NOT ALL STORED");
    return stored && longest <= kTurnTargetMs ? 0 : 2;
}
