// The service over loopback, as a separate process (the qv-hub program) with clients in this
// one. Figures and targets:
//   pipelined acknowledged writes from one client          >= 20,000 per second
//   a write seen by another client's observer              p50 <= 2 ms, p99 <= 20 ms
//   first load of a 30,000-word transcript by listening     <= 300 ms
//   200 clients each listening to its own file             service under 200 MB resident
//   a 100 MB store opened (read into memory)               under 2 s
// Meaningful only in an optimised build:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && build-release/bench/rtdb/service_bench
#include "bench/rtdb/HubBenchSupport.h"
#include "platform/foundation/ManualDispatcher.h"
#include "platform/rtdb/DatabaseBackend.h"
#include "platform/rtdb/DatabaseClient.h"
#include "platform/rtdb/RemoteConnection.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Each write goes to one of 1,000 paths (i % 1000), so every path is set 20 times during the
// pipelined run.
constexpr int kPipelinedWrites = 20'000;
constexpr int kLatencySamples = 1'000;
constexpr int kWords = 30'000;
constexpr int kLoads = 5;
constexpr int kClients = 200;
// Bound handed to every runUntil wait below, in the same unit as the 0.2 settle pause.
constexpr double kDeadline = 120;

double msSince(std::chrono::steady_clock::time_point start)
{
    // Milliseconds as a double, so sub-millisecond latencies keep their fractions.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sends one raw HTTP/1.1 request and returns the whole answer, headers included. The read stops
// once the service closes the connection or 10 s pass with nothing arriving. An empty string means
// the connection never opened.
std::string http(quint16 port, const std::string& method, const std::string& target, const std::string& body)
{
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(10'000))
        return {};
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    socket.write(request.data(), qint64(request.size()));
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10'000))
        answer += socket.readAll();
    // Bytes that arrived together with the close are picked up here.
    return (answer + socket.readAll()).toStdString();
}

using bench::field;
using bench::residentKiB;

// Each of the 30,000 words is keyed "W" plus 1,000,000 + i, so every key has seven digits. Word i
// spans i*1000 to i*1000+800; for i = 2 that is 2000 to 2800. Names cycle through 997 values, and
// every 50th word starts a paragraph.
DatabaseValue transcript()
{
    std::vector<DatabaseValue::Entry> words;
    for (int i = 0; i < kWords; ++i)
        words.emplace_back(std::string("W").append(std::to_string(1'000'000 + i)),
                           DatabaseValue::object({{"deleted", false}, {"end", std::int64_t{i} * 1000 + 800},
                                                  {"favorite", false}, {"name", "word" + std::to_string(i % 997)},
                                                  {"new_paragraph", i % 50 == 0}, {"start", std::int64_t{i} * 1000},
                                                  {"status", 0}}));
    // A transcript value also carries a speakers map with one entry beside the words map.
    return DatabaseValue::object({{"words", DatabaseValue::map(std::move(words))},
                                  {"speakers", DatabaseValue::object({{"S1", DatabaseValue::object({{"name", "Speaker 1"}})}})}});
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir data;
    QProcess service;
    // Port 0 lets the service choose its own port. It reports the port on its first output line,
    // which is read below.
    service.start(QV_HUB_PROGRAM, {"--port", "0", "--data", data.path()});
    if (!service.waitForStarted() || !service.waitForReadyRead(10'000)) {
        std::fprintf(stderr, "the service did not start\n");
        return 2;
    }
    std::string listening = service.readLine().trimmed().toStdString();
    // The port is whatever follows the last ':' of that line; a line ending in ":54321" gives
    // 54321.
    auto port = static_cast<quint16>(std::stoi(listening.substr(listening.rfind(':') + 1)));
    std::string account = http(port, "POST", "/auth/sign-up", R"({"email":"bench@example.com","password":"benchmark"})");
    std::string token = field(account, "token");
    std::string uid = field(account, "uid");
    QUrl url("ws://127.0.0.1:" + QString::number(port) + "/");
    ManualDispatcher queue;
    // Every client shares the one ManualDispatcher. Their callbacks therefore run only inside
    // queue.runUntil on this thread, which is why the captured counters need no locking.
    auto connect = [&] {
        return std::make_unique<DatabaseClient>(std::make_unique<RemoteConnection>(RemoteConnection::Options{url, token}),
                                                queue, DatabaseClient::Options{});
    };
    bool pass = true;

    // 1. Pipelined acknowledged writes.
    auto writer = connect();
    // The connection is awaited before the clock starts, so the handshake is not counted in the
    // write rate.
    queue.runUntil([&] { return writer->isConnected(); }, kDeadline);
    int acked = 0;
    auto start = std::chrono::steady_clock::now();
    // All 20,000 setValue calls are issued before the queue runs, so they go out pipelined. A
    // write counts as acknowledged only when its callback gets no error.
    for (int i = 0; i < kPipelinedWrites; ++i)
        writer->reference("users/" + uid + "/bench/" + std::to_string(i % 1000))
            .setValue(i, [&](const DatabaseResult& error) { acked += error ? 0 : 1; });
    queue.runUntil([&] { return acked == kPipelinedWrites; }, kDeadline);
    // For example, 20,000 writes in 800 ms gives 25,000 per second.
    double perSecond = kPipelinedWrites / (msSince(start) / 1000);
    pass = pass && perSecond >= 20'000;
    std::printf("pipelined acknowledged writes from one client: %.0f/s (target >= 20000) %s\n", perSecond,
                perSecond >= 20'000 ? "PASS" : "FAIL");

    // 2. A write seen by another client's observer.
    auto reader = connect();
    std::int64_t seen = -1;
    reader->reference("users/" + uid + "/latency").observe(DatabaseEvent::Value, [&](const DataSnapshot& s) {
        seen = s.value().toInt(-1);
    });
    // This holds as soon as the reader connects, because seen starts at -1.
    queue.runUntil([&] { return reader->isConnected() && seen == -1; }, kDeadline);
    // A 200 ms pause with a predicate that never holds lets the observer's initial snapshot arrive
    // before the first timed write.
    queue.runUntil([] { return false; }, 0.2);
    std::vector<double> latency;
    for (int i = 0; i < kLatencySamples; ++i) {
        auto sent = std::chrono::steady_clock::now();
        writer->reference("users/" + uid + "/latency").setValue(i);
        // Each sample waits until the observer reports exactly i, so only one latency write is in
        // flight at a time.
        queue.runUntil([&] { return seen == i; }, kDeadline);
        latency.push_back(msSince(sent));
    }
    std::sort(latency.begin(), latency.end());
    // With 1,000 sorted samples, p50 is element 500 and p99 is element 990.
    double p50 = latency[latency.size() / 2], p99 = latency[latency.size() * 99 / 100];
    pass = pass && p50 <= 2 && p99 <= 20;
    std::printf("write seen by another client's observer: p50 %.2f ms, p99 %.2f ms (targets 2, 20) %s\n", p50, p99,
                p50 <= 2 && p99 <= 20 ? "PASS" : "FAIL");

    // 3. First load of a 30,000-word transcript by listening.
    bool stored = false;
    // A single multi-path update stores the file record and its transcript together. The callback
    // sets stored only on success.
    writer->root().updateChildValues({{"files/T1", DatabaseValue::object({{"owner", uid}, {"name", "Interview"}})},
                                      {"transcripts/T1", transcript()}},
                                     [&](const DatabaseResult& error) { stored = !error; });
    queue.runUntil([&] { return stored; }, kDeadline);
    double worstLoad = 0;
    for (int run = 0; run < kLoads; ++run) {
        // A new client each run means every timed observe comes from a client that has not yet
        // seen the transcript.
        auto fresh = connect();
        queue.runUntil([&] { return fresh->isConnected(); }, kDeadline);
        std::size_t words = 0;
        auto began = std::chrono::steady_clock::now();
        fresh->reference("transcripts/T1").observe(DatabaseEvent::Value, [&](const DataSnapshot& s) {
            words = s.value().child("words").childCount();
        });
        // Snapshots with fewer than all 30,000 words keep the wait going.
        queue.runUntil([&] { return words == kWords; }, kDeadline);
        // Only the slowest of the five loads is compared with the 300 ms target.
        worstLoad = std::max(worstLoad, msSince(began));
    }
    pass = pass && worstLoad <= 300;
    std::printf("first load of a %d-word transcript: %.1f ms worst of %d (target <= 300) %s\n", kWords, worstLoad, kLoads,
                worstLoad <= 300 ? "PASS" : "FAIL");

    // 4. Many clients, each listening to its own file.
    DatabaseUpdate files;
    // Files F0 to F199 are written in one update, one for each listening client.
    for (int i = 0; i < kClients; ++i)
        files.emplace_back("files/F" + std::to_string(i),
                           DatabaseValue::object({{"owner", uid}, {"name", "File " + std::to_string(i)}, {"status", 30}}));
    stored = false;
    writer->root().updateChildValues(files, [&](const DatabaseResult& error) { stored = !error; });
    queue.runUntil([&] { return stored; }, kDeadline);
    std::vector<std::unique_ptr<DatabaseClient>> clients;
    int reported = 0;
    // Clients connect and start observing without waiting on one another. A client counts once its
    // file's snapshot exists.
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(connect());
        clients.back()->reference("files/F" + std::to_string(i)).observe(DatabaseEvent::Value, [&](const DataSnapshot& s) {
            reported += s.exists() ? 1 : 0;
        });
    }
    queue.runUntil([&] { return reported == kClients; }, kDeadline);
    long kib = residentKiB(service.processId());
    // 200 MB here is 204,800 KiB. A negative reading from residentKiB fails the check.
    pass = pass && reported == kClients && kib >= 0 && kib < 200 * 1024;
    std::printf("%d clients each listening to its own file (%d reported): service resident %.1f MB (target < 200) %s\n",
                kClients, reported, kib / 1024.0, reported == kClients && kib < 200 * 1024 ? "PASS" : "FAIL");

    // The clients are released before the service is killed.
    clients.clear();
    writer.reset();
    reader.reset();
    service.kill();
    service.waitForFinished();

    // 5. Opening a store of 100 MB.
    QTemporaryDir storeFolder;
    // This part opens the store directly in this process with DatabaseBackend, not through the
    // service.
    std::filesystem::path folder = storeFolder.path().toStdString();
    std::uintmax_t bytes = 0;
    {
        // The inner scope closes this store before the store is reopened for timing.
        DatabaseBackend store(DatabaseBackend::Options{folder, {}, false});
        DatabaseValue words = transcript();
        // Copies of the transcript go under T0, T1 and so on. After each write every file in the
        // folder is summed again, until the total reaches 100 MiB (104,857,600 bytes).
        for (int file = 0; bytes < 100u << 20; ++file) {
            store.setValue("transcripts/T" + std::to_string(file), words);
            bytes = 0;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                bytes += entry.file_size();
        }
    }
    // Only tree.sqlite is reported, measured after the store has closed.
    bytes = std::filesystem::file_size(folder / "tree.sqlite");
    auto opening = std::chrono::steady_clock::now();
    // The temporary backend is destroyed at the end of this statement. The timed span therefore
    // covers opening, counting the transcripts and closing.
    std::size_t transcripts = DatabaseBackend(DatabaseBackend::Options{folder, {}, false}).value("transcripts").childCount();
    double openMs = msSince(opening);
    pass = pass && openMs < 2000;
    std::printf("a %.0f MB store (%zu transcripts) opened in %.0f ms (target < 2000) %s\n", bytes / 1048576.0, transcripts,
                openMs, openMs < 2000 ? "PASS" : "FAIL");
    // Exit 1 means some target was missed; exit 2 is used only when the service failed to start.
    return pass ? 0 : 1;
}
