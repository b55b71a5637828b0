// Two measures of the road from media to an upload, each printed beside its anchor from the
// same run:
//  1. Adding 100 media files of mixed kinds (WAV, MP3, M4A, a movie) to the pending list, until
//     every row shows its duration, against ffprobe run on the same files one after another.
//  2. Converting and uploading a long stereo WAV to a local service (the object store behind a
//     signed address), against the ffmpeg command of the same conversion followed by curl -T of
//     its output; with the program's peak memory after a tenth of the length and after all of it,
//     which should not grow with the length. The service runs as a program of its own (qv-hub),
//     so that its memory is not counted as ours.
//
//   intake_bench [--minutes N]
//
// Defaults: a 60-minute WAV. Run it from a Release build.

#include "intake/PendingFileFactory.h"
#include "intake/QVFilesPendingViewController.h"
#include "intake/QVTableCellViewFilePending.h"
#include "model/AppDelegate.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/QtDispatcher.h"
#include "platform/rtdb/DatabaseClient.h"
#include "platform/rtdb/RemoteConnection.h"
#include "platform/ui/ScriptedPresenters.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Peak resident memory of this process so far, in MB.
double peakMegabytes()
{
    // Reads the VmHWM line, which the kernel gives in kB, so dividing by 1024 gives MB: "VmHWM:
    // 204800 kB" parses as 204800 (strtod skips the spaces and stops at " kB"), which is 200.0 MB.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    // With no /proc or no VmHWM line the answer is 0, so the printed memory figures would all read
    // 0.
    return 0;
}

// Output is not captured, and failure shows only as a false return: a non-zero shell status, or a
// shell that could not start.
bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Single quotes keep the temporary folder's path as one shell word even if it holds spaces.
std::string quoted(const QString& path) { return std::string(1, '\'').append(path.toStdString()).append(1, '\''); }

// Serves Qt events in 2 ms slices until `done` holds, so network replies and queued work can
// progress; there is no time limit.
void spin(const std::function<bool()>& done)
{
    while (!done()) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The JSON answer of a request to the service.
QJsonObject ask(QNetworkAccessManager& network, const QUrl& url, const QByteArray& postBody = {},
                const QString& token = {})
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // An empty body means GET and any other body means POST, so a caller cannot POST an empty
    // body.
    QNetworkReply* reply = postBody.isEmpty() ? network.get(request) : network.post(request, postBody);
    spin([reply] { return reply->isFinished(); });
    // deleteLater only frees the reply on a later pass of the event loop, so readAll on the next
    // line still reads a live reply.
    reply->deleteLater();
    // A body that is not a JSON object yields an empty object, which callers detect as a missing
    // field (e.g. an empty uid).
    return QJsonDocument::fromJson(reply->readAll()).object();
}

void addingFiles(const QTemporaryDir& folder)
{
    struct Source {
        const char* name;
        const char* make;
    };
    const Source sources[] = {
        {"speech.wav", "-f lavfi -i sine=f=300:d=30 -ac 2 -c:a pcm_s16le"},
        {"music.mp3", "-f lavfi -i sine=f=440:d=30 -c:a libmp3lame -b:a 128k"},
        {"voice.m4a", "-f lavfi -i sine=f=500:d=30 -c:a aac -b:a 64k"},
        {"scene.mov", "-f lavfi -i testsrc=s=320x180:d=10 -f lavfi -i sine=d=10 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest"},
    };
    std::vector<QUrl> urls;
    for (const Source& source : sources) {
        const QString made = folder.filePath(source.name);
        // The first ffmpeg failure ends the whole bench with status 1.
        if (!run(std::string("ffmpeg -nostdin -v error -y ") + source.make + " " + quoted(made)))
            std::exit(1);
        // 4 sources times 25 copies gives the 100 files named in the printout, e.g. "7-music.mp3".
        for (int copy = 0; copy < 25; ++copy) {
            const QString path = folder.filePath(QStringLiteral("%1-%2").arg(copy).arg(source.name));
            QFile::copy(made, path);
            urls.push_back(QUrl::fromLocalFile(path));
        }
    }

    AppDelegate ad;
    ad.userStatus = 30;
    qv::QtDispatcher queue;
    qv::Preferences preferences(folder.filePath("config"));
    qv::ScriptedAlertPresenter alerts;
    IntakeHooks hooks;
    hooks.modalAlerts = &alerts;
    // These hooks return a blank 16x9 image without reading the file, so no image loading or video
    // thumbnailing enters the timed call.
    hooks.namedImage = [](const QString&) { return QImage(16, 9, QImage::Format_RGB32); };
    hooks.videoThumbnail = [](const QUrl&) { return QImage(16, 9, QImage::Format_RGB32); };
    QVFilesPendingViewController pending(ad, queue, preferences, hooks, {}, folder.filePath("converted"));

    QElapsedTimer timer;
    timer.start();
    // Only this call is timed; rows are counted right after it returns with no spin, so a duration
    // filled in later through the dispatcher is not counted.
    pending.addFilesData(QVFilesPendingViewController::createFileDataFromURLs(urls), -1);
    const double ours = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    int shown = 0;
    // A file with no cell, or whose duration label is still empty, does not add to `shown`.
    for (const auto& file : ad.filesPending)
        if (QVTableCellViewFilePending* cell = pending.cellForFile(*file); cell && !cell->durationDisplay()->text().isEmpty())
            ++shown;

    timer.restart();
    // Each ffprobe starts through the shell in turn with its output discarded, so the anchor
    // includes 100 process starts.
    for (const QUrl& url : urls)
        run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(url.toLocalFile()) + " > /dev/null");
    const double anchor = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // A ratio below 1 means adding the files took less time than the ffprobe runs.
    std::printf("adding 100 files: %d rows with their duration in %.3f s; ffprobe one after another %.3f s; "
                "ratio %.2f (target <= 1.0)\n",
                shown, ours, anchor, ours / anchor);
}

// Converts and uploads `wav` through the file processor; answers the seconds taken.
double processorRun(const QString& wav, const QUrl& web, qv::DatabaseClient& client, const std::string& uid,
                    const QString& token, const QTemporaryDir& folder)
{
    AppDelegate ad;
    // Every run gets a fresh AppDelegate pointed at the same database root, so the short and long
    // runs share no pending state.
    ad.fbRef = client.root();
    ad.filesMetadataRef = ad.fbRef.child("files");
    ad.currentUser = qv::User{uid, "bench@example.com", true};
    qv::QtDispatcher queue;
    qv::ScriptedAlertPresenter alerts;
    IntakeHooks hooks;
    hooks.sheetAlerts = &alerts;
    hooks.webApplicationURL = [web](const QString& path) { return web.resolved(QUrl(path)); };
    hooks.accountToken = [token] { return token; };
    QVFileProcessor processor(ad, queue, hooks, folder.filePath("converted"));
    auto file = createPendingFileFromURL(QUrl::fromLocalFile(wav), {});
    ad.filesPending = {file};
    // The file is both the whole pending list and the whole work list, so the processor handles
    // exactly this one file.
    ad.filesToProcess = ad.filesPending;
    QElapsedTimer timer;
    timer.start();
    processor.startProcessing();
    // Waits with no time limit until the processor reports it is idle.
    spin([&] { return !processor.isProcessing(); });
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // Any shown alert counts as failure, and its first message is printed; a null file prints
    // "refused".
    if (!file || !alerts.shownAlerts().empty()) {
        std::fprintf(stderr, "the upload of %s failed: %s\n", qPrintable(wav),
                     alerts.shownAlerts().empty() ? "refused" : qPrintable(alerts.shownAlerts().front().messageText));
        std::exit(1);
    }
    return seconds;
}

void convertingAndUploading(const QTemporaryDir& folder, int minutes)
{
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system choose the port, which the service then reports on its standard
    // output.
    service.start(QStringLiteral(QV_HUB_PROGRAM), {"--port", "0", "--data", folder.filePath("service")});
    QString listening;
    // Output collects until one full line has arrived or the service has exited, whichever comes
    // first.
    spin([&] {
        listening += QString::fromUtf8(service.readAllStandardOutput());
        return listening.contains('\n') || service.state() == QProcess::NotRunning;
    });
    const int colon = listening.lastIndexOf(':');
    const QUrl web(QStringLiteral("http://127.0.0.1:%1/").arg(listening.mid(colon + 1).section(' ', 0, 0).trimmed()));
    QNetworkAccessManager network;
    const QJsonObject account = ask(network, web.resolved(QUrl("auth/sign-up")),
                                    R"({"email":"bench@example.com","password":"bench password"})");
    const std::string uid = account.value("uid").toString().toStdString();
    // An empty uid covers a failed sign-up and a service that exited; what it printed is shown.
    if (uid.empty()) {
        std::fprintf(stderr, "the service did not start: %s\n", qPrintable(listening));
        std::exit(1);
    }
    const QString token = account.value("token").toString();
    qv::QtDispatcher queue;
    QUrl database = web;
    // The database connection uses the same host and port over the ws scheme.
    database.setScheme("ws");
    qv::DatabaseClient client(
        std::make_unique<qv::RemoteConnection>(
            qv::RemoteConnection::Options{database, token.toStdString()}),
        queue, qv::DatabaseClient::Options{});

    // Writes length x 60 s of stereo 48 kHz 16-bit sine; 60 minutes is 3600 x 48000 x 2 x 2 =
    // 691,200,000 bytes.
    auto makeWav = [&](int length) {
        const QString path = folder.filePath(QStringLiteral("long-%1.wav").arg(length));
        run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=220:d=" + std::to_string(length * 60)
            + " -ac 2 -ar 48000 -c:a pcm_s16le " + quoted(path));
        return path;
    };
    const QString longWav = makeWav(minutes);

    // The anchor first: the service's worker then transcribes our uploads, not theirs.
    QElapsedTimer timer;
    timer.start();
    const QString converted = folder.filePath("anchor.m4a");
    run("ffmpeg -nostdin -v error -y -i " + quoted(longWav) + " -ac 1 -ar 32000 -c:a aac -b:a 64k " + quoted(converted));
    const QString signedRequest =
        ask(network, web.resolved(QUrl("make-upload-request?file_name=ABCDEF0123456789ABCDEF0123456789.m4a")), {}, token)
            .value("signed_request")
            .toString();
    run("curl -s -o /dev/null -H 'Content-Type: audio/mp4' -T " + quoted(converted) + " '" + signedRequest.toStdString()
        + "'");
    // The anchor covers conversion to mono 32 kHz AAC, the signed-address request and the curl
    // upload together.
    const double anchor = static_cast<double>(timer.nsecsElapsed()) / 1e9;

    // A tenth of the length but at least 1 minute: 60 gives 6, and 5 gives 1 rather than 0.
    const int tenth = std::max(1, minutes / 10);
    const QString shortWav = makeWav(tenth);
    const double before = peakMegabytes();
    // Only memory is taken from this run; its time is discarded.
    processorRun(shortWav, web, client, uid, token, folder);
    const double afterShort = peakMegabytes();
    const double ours = processorRun(longWav, web, client, uid, token, folder);
    // VmHWM never falls, so afterLong minus afterShort is the growth the longer file caused.
    const double afterLong = peakMegabytes();
    std::printf("converting and uploading %d minutes of stereo WAV: %.2f s; ffmpeg then curl -T %.2f s; ratio %.2f "
                "(target <= 1.1)\n",
                minutes, ours, anchor, ours / anchor);
    std::printf("peak memory: %.1f MB before, %.1f MB after %d minutes, %.1f MB after %d minutes\n", before, afterShort,
                tenth, afterLong, minutes);
    // terminate asks the service to exit, and waitForFinished blocks until it has, up to Qt's
    // default wait.
    service.terminate();
    service.waitForFinished();
}

}  // namespace

int main(int argc, char** argv)
{
    int minutes = 60;
    // A final "--minutes" with no value is ignored, and a non-numeric value makes atoi give 0,
    // which is raised to 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--minutes")
            minutes = std::max(1, std::atoi(argv[i + 1]));
    // Must be set before QApplication is built, so widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // The file-adding measure runs first, and both measures write into the same temporary folder.
    addingFiles(folder);
    convertingAndUploading(folder, minutes);
    return 0;
}
