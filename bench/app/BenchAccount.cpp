/*
 * Builds a bench account and drives the launched program the way a user would. writeAccount starts
 * a program of its own, signs up, and writes each TranscriptFile's record and then its transcript
 * in frame-sized batches. Later launches sign in, open a file from the files list, and scroll to
 * and select a word. waitFor and settle spin the real Qt event loop so that service answers and
 * queued work run between checks. statusMegabytes reads memory figures from /proc.
 */
#include "BenchAccount.h"

#include "model/LocalFileData.h"
#include "model/QVMediaFile.h"
#include "platform/ui/ViewTable.h"
#include "transcript-view/QVTextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace qv::bench {

using shell::ApplicationShell;
using shell::LaunchConfiguration;

namespace {

const QStringList& vocabulary()
{
    // Built once on first use; splitting on spaces gives 23 words, so word i is named word i % 23
    // (word 25 gets "first").
    static const QStringList words = QString("so the first thing we did was look at the footage again and then decided "
                                             "that interview should open film which surprised everyone")
                                         .split(' ');
    return words;
}

// A client frame holds at most 2,048 values: the transcript goes in writes of this many records.
constexpr std::size_t kRecordsPerWrite = 200;

// The transcript's records (words, speakers, ranges), each with its path below the transcript,
// in writes small enough for a frame.
std::vector<DatabaseUpdate> transcriptWrites(const TranscriptFile& file)
{
    DatabaseUpdate records;
    // The extra 3 slots are for the three speaker records.
    records.reserve(std::size_t(file.words) + std::size_t(file.ranges) + 3);
    for (int i = 0; i < file.words; ++i) {
        // Keys are zero-padded to six digits (W000042) so they sort in word order; word 3 spans
        // 1200–1550 ms, leaving 50 ms before the next.
        records.emplace_back(QStringLiteral("words/W%1").arg(i, 6, 10, QLatin1Char('0')).toStdString(),
                             DatabaseValue::object({{"name", vocabulary().at(i % vocabulary().size()).toStdString()},
                                                    {"start", std::int64_t(i) * 400},
                                                    {"end", std::int64_t(i) * 400 + 350},
                                                    {"status", 0},
                                                    {"favorite", false},
                                                    {"deleted", false},
                                                    {"new_paragraph", false}}));
    }
    const char* names[] = {"Ann", "Ben", "Cleo"};
    const char* colors[] = {"purple", "blue", "teal"};
    for (int s = 0; s < 3; ++s)
        records.emplace_back("speakers/S" + std::to_string(s), DatabaseValue::object({{"name", names[s]}, {"color", colors[s]}}));
    // Range r belongs to speaker S(r % 3) and starts at its first word's time. With 30,000 words
    // in 2,000 ranges, a range has 15 words, so range 2 starts at 2 × 15 × 400 = 12,000 ms; with
    // one range it starts at 0.
    for (int r = 0; r < file.ranges; ++r) {
        records.emplace_back(QStringLiteral("speaker_ranges/R%1").arg(r, 5, 10, QLatin1Char('0')).toStdString(),
                             DatabaseValue::object({{"speaker", QStringLiteral("S%1").arg(r % 3).toStdString()},
                                                    {"start", std::int64_t(r) * (file.words / file.ranges) * 400},
                                                    {"deleted", false}}));
    }
    std::vector<DatabaseUpdate> writes;
    // Records are moved into consecutive batches of 200. For 30,000 words, 3 speakers and 2,000
    // ranges that is 32,003 records in 161 writes, and the last write holds 3.
    for (std::size_t at = 0; at < records.size(); at += kRecordsPerWrite) {
        const auto end = records.begin() + std::ptrdiff_t(std::min(records.size(), at + kRecordsPerWrite));
        writes.emplace_back(std::make_move_iterator(records.begin() + std::ptrdiff_t(at)), std::make_move_iterator(end));
    }
    return writes;
}

}  // namespace

bool waitFor(const std::function<bool()>& done, int deadlineMs)
{
    QElapsedTimer timer;
    timer.start();
    // done() is checked before the deadline on each pass, so it runs at least once. With a done()
    // that stays false, this is a pause of about deadlineMs that keeps events flowing.
    while (!done()) {
        if (timer.elapsed() > deadlineMs)
            return false;
        // A nested loop that quits after 1 ms lets timers, network replies and posted events run
        // between polls.
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void settle(Dispatcher& queue)
{
    // Each round posts a marker and processes events until it runs, so work queued by earlier work
    // also runs; follow-ups more than three levels deep are not waited for.
    for (int round = 0; round < 3; ++round) {
        bool reached = false;
        queue.async([&reached] { reached = true; });
        while (!reached)
            QApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Without a url, the shell runs its own service with its data under folder/service. preferences is
// declared before shell, so it is constructed first and is ready to pass in.
Launch::Launch(QtDispatcher& queue, const QString& folder, const QString& url)
    : preferences(folder + "/config"),
      shell(queue, preferences,
            LaunchConfiguration::fromArguments(url.isEmpty() ? QStringList{"quorvantelle", "--service-data", folder + "/service"}
                                                             : QStringList{"quorvantelle", "--service", url}))
{
}

bool start(Launch& launch)
{
    bool ready = false;
    launch.shell.setObservers({[&] { ready = true; }, {}});
    launch.shell.applicationDidFinishLaunching();
    return waitFor([&] { return ready; });
}

bool writeAccount(QtDispatcher& queue, const QString& folder, const std::vector<TranscriptFile>& files)
{
    Launch launch(queue, folder);
    if (!start(launch))
        return false;
    ApplicationShell& shell = launch.shell;
    AppDelegate& ad = shell.ad();
    // A new account has no files, so the wait below ends once login completes and the file count
    // reaches 0.
    shell.auth()->createUser(kEmail, kPassword, {});
    if (!waitFor([&] { return ad.isLoggedIn && ad.userFilesStillToLoad == 0; }))
        return false;
    const std::string uid = ad.currentUser->uid;
    std::size_t written = 0;
    std::size_t writes = 0;
    for (const TranscriptFile& file : files) {
        std::vector<DatabaseValue::Entry> fileRecord{{"owner", uid},
                                                     {"status", 30},
                                                     {"created", 1'700'000'000'000 + file.ranges},
                                                     {"duration", std::int64_t(file.words) * 400},
                                                     {"file_type", file.video.empty() ? 0 : 1},
                                                     {"language", "en-US"},
                                                     {"name", file.name}};
        // The file's record says it is a video on this computer before a program reads it.
        if (!file.video.empty())
            fileRecord.emplace_back("media_files", DatabaseValue::object({{"file_00", DatabaseValue::object({{"file_path", file.video},
                                                                                                          {"has_video", true}})}}));
        DatabaseUpdate record;
        record.emplace_back("files/" + file.uuid, DatabaseValue::map(std::move(fileRecord)));
        // This entry links the file to the account under the user's files.
        record.emplace_back("users/" + uid + "/files/" + file.uuid, true);
        std::vector<DatabaseUpdate> parts = transcriptWrites(file);
        // Each file adds one count for its record and one for each transcript batch. A failed
        // write never increments written, so the final wait then times out and returns false.
        writes += 1 + parts.size();
        // The transcript goes in once the file is the account's.
        shell.database()->root().updateChildValues(record, [&, file, parts = std::move(parts)](const DatabaseResult& error) {
            if (error)
                return;
            ++written;
            const DatabaseReference transcript = shell.database()->root().child("transcripts").child(file.uuid);
            for (const DatabaseUpdate& part : parts)
                transcript.updateChildValues(part, [&](const DatabaseResult& error) { written += !error; });
        });
    }
    return waitFor([&] { return written == writes; });
}

bool writeClip(const QString& path, double seconds)
{
    const QString length = QString::number(seconds);
    // Video is a 1080p test pattern at 25 fps with a keyframe every 50 frames (2 s), and audio is
    // a 440 Hz sine of the same length. Only exit code 0 counts as success.
    return QProcess::execute("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=" + length,
                                        "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + length, "-c:v", "libx264", "-preset",
                                        "veryfast", "-g", "50", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", path})
        == 0;
}

void locateMedia(Launch& launch, const TranscriptFile& file)
{
    if (file.video.empty())
        return;
    auto located = std::make_shared<QVMediaFile>();
    located->url = QUrl::fromLocalFile(QString::fromStdString(file.video));
    // Saves a media entry whose URL is the clip's local path for this file's uuid.
    LocalFileData(launch.shell.ad(), launch.preferences)
        .saveLocalDataForFileUUID(QString::fromStdString(file.uuid), false, true, -1, -1, {located}, -1);
}

bool signIn(ApplicationShell& shell)
{
    shell.auth()->signIn(kEmail, kPassword, {});
    return waitFor([&] { return shell.ad().isLoggedIn && shell.ad().userFilesStillToLoad == 0; });
}

bool open(ApplicationShell& shell, const TranscriptFile& file, std::size_t filesInAccount)
{
    AppDelegate& ad = shell.ad();
    // When a file is open (mode 2, the mode open waits for below), the program goes back to the
    // files list first.
    if (ad.currentMode == 2)
        shell.performAction(QStringLiteral("showFiles:"), 0);
    // Waiting for the full count means the row lookup below sees the file.
    if (!waitFor([&] { return ad.currentMode == 1 && shell.filesList().filesSearchResults().size() == filesInAccount; }))
        return false;
    const auto& rows = shell.filesList().filesSearchResults();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& listed) { return listed->uuid.toStdString() == file.uuid; });
    shell.filesList().selectRow(row - rows.begin());
    shell.openSelectedFile();
    // Done once this file is current, every word is loaded and the cover is gone.
    return waitFor([&] {
        return ad.currentMode == 2 && ad.currentFile && ad.currentFile->uuid.toStdString() == file.uuid
            && ad.words.size() == std::size_t(file.words) && !shell.window().isCoverShown();
    });
}

void scrollToWord(ApplicationShell& shell, std::size_t index)
{
    AppDelegate& ad = shell.ad();
    // The transcript's table: the one that holds the rows in sight.
    ViewTable* table = nullptr;
    // Walks up the parent widgets from each range's text view until one is a ViewTable; ranges
    // without a view are skipped.
    for (const auto& shown : ad.speakerRanges) {
        for (QWidget* widget = shown->textView; widget && !table; widget = widget->parentWidget())
            table = dynamic_cast<ViewTable*>(widget);
        if (table)
            break;
    }
    const auto word = ad.words.at(index);
    const auto range = ad.speakerRanges.indexOf(word->speakerRange);
    if (!table || !range)
        return;
    // Row 2i + 1 holds the words of range i; a row is given its view as it comes into sight.
    table->scrollToPoint({0, table->rectOfRow(qsizetype(*range) * 2 + 1).y()});
    waitFor([] { return false; }, 50);
    QVTextView* row = word->speakerRange->textView;
    if (!row)
        return;
    const QRectF glyphs = row->boundingRectForRange({word->characterStart, word->name().size()});
    const QPoint inView = row->mapTo(table->viewport(), glyphs.center().toPoint());
    // Centres the word. With the scroll value at 3000, the word at y 700 in the viewport and a
    // viewport 600 high, it scrolls to 3400, which puts the word at y 300, the middle.
    table->scrollToPoint({0, double(table->verticalScrollBar()->value() + inView.y() - table->viewport()->height() / 2)});
    waitFor([] { return false; }, 50);
}

void selectWord(ApplicationShell& shell, std::size_t index)
{
    // The 400 ms pause lets late seeks reset the current word before it is set here.
    waitFor([] { return false; }, 400);
    AppDelegate& ad = shell.ad();
    ad.currentWord = ad.words.at(index);
    ad.currentWordIndex = std::int64_t(index);
    // Falls back to range 0 when the word's range is not listed.
    ad.currentSpeakerRangeIndex = std::int64_t(ad.speakerRanges.indexOf(ad.currentWord->speakerRange).value_or(0));
}

double statusMegabytes(const char* field, long long pid)
{
    // pid 0 reads this process's own status.
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

}  // namespace qv::bench
