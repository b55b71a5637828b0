// The service program under the loads that once stalled or bloated it, as a separate process
// (qv-hub) with its clients in this one. Figures and targets:
//   database ping p99 during a password-reset flood (8 senders)               <= 20 ms
//   database ping p99 during four 256 MiB uploads and 16 sign-ins             <= 20 ms
//   peak resident memory during four forged 256 MiB uploads, above idle       < 100 MB
//   service memory while a listener stops reading and a writer keeps writing  <= 64 MiB above idle
//   one transcription job with 2,000 custom words against the same with none  <= 2 x
//   while two addresses trickle uploads, a third address's upload served      within 12 s
//   acknowledged writes per second against raw SQLite doing the same upserts  (printed; higher is better)
//   another account's ping p99 while one account writes 100,000-key (1.7 MB) and 600,000-key
//   (11 MB) values back to back                                                <= 20 ms
//   under a 1,024-descriptor limit, while one account opens connections as fast as it can,
//   another account's sign-in answered                                        within 1 s
//   while one account's 64 connections send 3 MiB and 16 MiB frames (past the bytes a frame may
//   hold), and three accounts' 16 MiB frames, beside an idle figure:
//                                 another account's 20 KB write p99           <= 50 ms
//                                 another account's ping p99                  <= 25 ms
//                                 service memory growth                       <= 256 MB
//   with its default options, beside the idle service's figures (UploadPlacesLoad.h):
//     while 64 accounts each run one upload at 2,200 B/s from 32 addresses, a newcomer's
//     5,000-byte upload served                                                within 12 s
//     while one account PUTs to addresses whose holder entries it let go of, on 2 processors,
//     a newcomer's 5,000-byte upload served                                   within 12 s
//     256 uploads at 2,200 B/s                                                <= 5 % of one processor, <= 64 MB
//     20 accounts' 50 MB uploads at full speed                                all 200, none displaced
//     a 60 MB upload at 2 MB/s pausing 15 s                                    200
//     under 1,024 descriptors, every place held by trickles and one more trickling account every
//     3 s, honest uploads at 30, 50 and 100 KB/s and a 120 MB upload at 3 MB/s  200, never displaced
// Sections may be named to run only those (resets, uploads, forged, listener, acked, writes,
// trickle, descriptors, transcription, frames, places); none names every one.
// Meaningful only in an optimised build:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && build-release/bench/services/service_load_bench
#include "SpokenMedia.h"
#include "UploadPlacesLoad.h"
#include "bench/rtdb/HubBenchSupport.h"
#include "platform/rtdb/WireProtocol.h"
#include "services/hub/BackgroundPriority.h"
#include "services/hub/HubServer.h"
#include "services/transcriber/Transcriber.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

constexpr int kSignIns = 16;
constexpr int kUploads = 4;
constexpr qint64 kUploadBytes = qint64{256} << 20;
constexpr qint64 kChunkBytes = qint64{1} << 20;
constexpr int kResetSenders = 8;
constexpr double kFloodSeconds = 5;
constexpr double kStalledListenerSeconds = 10;
constexpr int kCustomWords = 2000;
constexpr int kAckedWrites = 20'000;

// The answer's status and body, or status 0 when the exchange failed. The request goes from
// `source`, an address of the loopback network. The body is sent in chunks and no longer once an
// answer has come (a refused upload is answered before its body).
std::pair<int, std::string> exchange(quint16 port, const QByteArray& head, qint64 bodyBytes, char fill,
                                     const char* source = "127.0.0.1")
{
    QTcpSocket socket;
    socket.bind(QHostAddress(source));
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(10'000))
        return {0, {}};
    socket.write(head);
    const QByteArray chunk(kChunkBytes, fill);
    QByteArray answer;
    for (qint64 sent = 0; sent < bodyBytes && socket.state() == QAbstractSocket::ConnectedState;) {
        QByteArray piece = chunk.left(std::min(kChunkBytes, bodyBytes - sent));
        if (socket.write(piece) < 0)
            break;
        sent += piece.size();
        while (socket.bytesToWrite() > 4 * kChunkBytes && socket.waitForBytesWritten(10'000)) {
        }
        answer += socket.readAll();
        if (!answer.isEmpty())
            break;
    }
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(60'000))
        answer += socket.readAll();
    answer += socket.readAll();
    if (!answer.startsWith("HTTP/1.1 "))
        return {0, {}};
    return {answer.mid(9, 3).toInt(), answer.mid(answer.indexOf("\r\n\r\n") + 4).toStdString()};
}

std::pair<int, std::string> post(quint16 port, const QByteArray& path, const QByteArray& body)
{
    return exchange(port, "POST " + path + " HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                    0, 0);
}

using bench::field;
using bench::residentKiB;

QByteArray putHead(const std::string& target, qint64 bytes)
{
    return "PUT " + QByteArray::fromStdString(target) + " HTTP/1.1\r\nContent-Type: audio/mp4\r\nContent-Length: "
        + QByteArray::number(bytes) + "\r\n\r\n";
}

// A client WebSocket frame of `text`, masked as clients must.
QByteArray maskedTextFrame(const std::string& text)
{
    QByteArray frame;
    frame += char(0x81);
    const auto size = static_cast<quint64>(text.size());
    if (size < 126) {
        frame += char(0x80 | size);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((size >> shift) & 0xff);
    }
    const char mask[4] = {0x1b, 0x2c, 0x3d, 0x4e};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < text.size(); ++i)
        frame += char(text[i] ^ mask[i % 4]);
    return frame;
}

// One masked frame sent again and again under new ids: built and masked once, as a client that
// sends as fast as the service reads would, with each new id written over the old one's digits.
class RepeatedFrame {
public:
    // `text` names its id, `first`, wherever a new one is to go.
    RepeatedFrame(const std::string& text, std::uint64_t first) : framed_(maskedTextFrame(text)), next_(first)
    {
        const std::string digits = std::to_string(first);
        const auto head = static_cast<std::size_t>(framed_.size()) - text.size();
        for (auto at = text.find(digits); at != std::string::npos; at = text.find(digits, at + digits.size()))
            places_.push_back(head + at);
        maskAt_ = head - 4;
    }
    // The frame under the next id, of as many digits as the first.
    const QByteArray& next()
    {
        const std::string digits = std::to_string(next_++);
        char* bytes = framed_.data();
        for (std::size_t place : places_)
            for (std::size_t i = 0; i < digits.size(); ++i)
                bytes[place + i] = char(digits[i] ^ bytes[maskAt_ + (place - maskAt_ - 4 + i) % 4]);
        return framed_;
    }

private:
    QByteArray framed_;
    std::vector<std::size_t> places_;
    std::size_t maskAt_ = 0;
    std::uint64_t next_ = 0;
};

struct Percentiles {
    std::size_t count = 0;
    double p50 = -1, p99 = -1, max = -1;
};

Percentiles percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return {};
    auto at = [&](double p) { return samples[std::size_t(p * double(samples.size() - 1))]; };
    return {samples.size(), at(0.5), at(0.99), samples.back()};
}

// Made-up words the dictionary does not hold: "tavishab", "tavishac"...
std::vector<std::string> madeUpWords(int count)
{
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i)
        words.push_back("tavish" + std::string(1, char('a' + i / 676 % 26)) + char('a' + i / 26 % 26) + char('a' + i % 26));
    return words;
}

double transcriptionSeconds(const std::string& path, const std::vector<std::string>& customWords)
{
    transcriber::TranscriptionOptions options;
    options.maxThreads = 2;
    options.customWords = customWords;
    const auto start = std::chrono::steady_clock::now();
    const auto result = transcriber::transcribeFile(path, options);
    if (!result.ok())
        std::fprintf(stderr, "transcription failed: %s\n", result.error->reason.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Upserts of one row each, one transaction each, in SQLite with the store's settings (write-ahead
// log, synchronous NORMAL): what an acknowledged write of one value costs the disk at least.
double rawSqliteUpsertsPerSecond(const std::string& folder, int count)
{
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/raw.sqlite").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE leaves(path TEXT PRIMARY KEY, kind INTEGER NOT NULL, value) WITHOUT ROWID",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO leaves(path, kind, value) VALUES(?1, 1, ?2)", -1, &upsert, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const std::string path = "users/u/bench/" + std::to_string(i % 1000);
        sqlite3_bind_text(upsert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(upsert, 2, i);
        sqlite3_step(upsert);
        sqlite3_reset(upsert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_finalize(upsert);
    sqlite3_close(db);
    return count / seconds;
}

// The upload address of `uuid` for the account of `token`, as a request target ("/objects/...").
std::string uploadTarget(quint16 port, const std::string& token, const std::string& uuid)
{
    const std::string address =
        field(exchange(port, "GET /make-upload-request?file_name=" + QByteArray::fromStdString(uuid) + ".m4a HTTP/1.1\r\nHost: 127.0.0.1:"
                                 + QByteArray::number(port) + "\r\nAuthorization: Bearer " + QByteArray::fromStdString(token) + "\r\n\r\n",
                       0, 0).second,
              "signed_request");
    return address.empty() ? std::string() : address.substr(address.find("/objects/"));
}

// Two PUTs from each of two addresses, of `accounts` accounts (1 or 2), each announcing 256 MiB
// and sending a byte every 5 s; meanwhile another account tries a 5,000-byte upload from a third
// address until it is served. Prints how long that took.
void uploadServedWhileOthersTrickle(quint16 port, int accounts)
{
    const std::string run = std::to_string(accounts);
    auto signUp = [&](const std::string& name) {
        const std::string body = R"({"email":")" + name + run + R"(@example.com","password":"benchmark"})";
        return field(post(port, "/auth/sign-up", QByteArray::fromStdString(body)).second, "token");
    };
    const std::string firstTrickler = signUp("trickle");
    const std::vector<std::string> tricklerTokens{firstTrickler, accounts > 1 ? signUp("trickle-b") : firstTrickler};
    const std::string honest = signUp("honest");
    // File ids of this run: "7", the run, zeros, and `last`.
    auto uuid = [&](char last) { return "7" + run + std::string(29, '0') + last; };
    std::atomic<bool> trickling = true;
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 4; ++i) {
        const std::string target =
            uploadTarget(port, tricklerTokens[std::size_t(i / 2)], uuid(char('0' + i)));
        const std::string source = i < 2 ? "127.0.0.2" : "127.0.0.3";
        tricklers.emplace_back([&, target, source] {
            qv::hub::lowerThreadPriority();
            QTcpSocket socket;
            socket.bind(QHostAddress(QString::fromStdString(source)));
            socket.connectToHost("127.0.0.1", port);
            if (!socket.waitForConnected(10'000))
                return;
            socket.write(putHead(target, kUploadBytes));
            QElapsedTimer sinceByte;
            sinceByte.start();
            while (trickling && socket.state() == QAbstractSocket::ConnectedState) {
                if (sinceByte.elapsed() >= 5000) {
                    socket.write("a");
                    sinceByte.restart();
                }
                socket.waitForBytesWritten(100);
                socket.waitForReadyRead(100);
                socket.readAll();
            }
        });
    }
    // The trickles have begun before the honest upload tries.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string target = uploadTarget(port, honest, uuid('F'));
    QElapsedTimer waited;
    waited.start();
    int status = 0;
    int tries = 0;
    while (status != 200 && waited.elapsed() < 120'000) {
        status = exchange(port, putHead(target, 5000), 5000, 'h', "127.0.0.4").first;
        ++tries;
        if (status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const double seconds = waited.elapsed() / 1000.0;
    trickling = false;
    for (auto& thread : tricklers)
        thread.join();
    std::printf("while two addresses trickle uploads (%s), a third address's upload served within %.2f s (%d tries%s; "
                "target within 12 s)\n",
                accounts > 1 ? "one account each" : "of one account", seconds, tries, status == 200 ? "" : ", never served");
}

// A write frame of one map of `keys` integer children at `path`.
std::string largeWrite(std::uint64_t id, const std::string& path, int keys)
{
    std::vector<DatabaseValue::Entry> entries;
    entries.reserve(static_cast<std::size_t>(keys));
    for (int i = 0; i < keys - 1; ++i)
        entries.emplace_back("k" + std::to_string(i), DatabaseValue(std::int64_t{i}));
    entries.emplace_back("round", DatabaseValue(static_cast<std::int64_t>(id)));
    return FrameBuilder("write").id(id).writes("writes", {{DatabasePath::parse(path), DatabaseValue::map(std::move(entries))}}).take();
}

// A write of one string that makes the frame about `bytes` long.
std::string longStringWrite(std::uint64_t id, const std::string& path, std::size_t bytes)
{
    std::string text = std::to_string(id) + std::string(bytes - 128, 's');
    return FrameBuilder("write").id(id).writes("writes", {{DatabasePath::parse(path), DatabaseValue(std::move(text))}}).take();
}

// Another account writes large values, on threads of its own, each connection writing as soon
// as its last is answered or, pipelined, with up to 8 unanswered, while `pings` times this
// client's round trips.
void largeWritesBeside(quint16 port, const std::function<Percentiles(const std::function<bool()>&)>& pings)
{
    const std::string account = post(port, "/auth/sign-up", R"({"email":"writer@example.com","password":"benchmark"})").second;
    const std::string token = field(account, "token");
    const std::string path = "users/" + field(account, "uid") + "/large";
    struct Case {
        std::string what;
        std::function<std::string(std::uint64_t id)> frame;
        int unanswered;
        int connections = 1;
    };
    // The frame's own fields take a few of the values a frame may hold.
    const int atTheBound = static_cast<int>(qv::kMaxClientFrameValues) - 10;
    const std::size_t longest = qv::kMaxClientFrameBytes - 1024;
    const std::vector<Case> cases{
        {"100000-key values back to back", [&](std::uint64_t id) { return largeWrite(id, path, 100'000); }, 1},
        {"600000-key values back to back", [&](std::uint64_t id) { return largeWrite(id, path, 600'000); }, 1},
        {std::to_string(atTheBound) + "-key values back to back", [&](std::uint64_t id) { return largeWrite(id, path, atTheBound); }, 1},
        {std::to_string(atTheBound) + "-key values, 8 at a time", [&](std::uint64_t id) { return largeWrite(id, path, atTheBound); }, 8},
        {std::to_string(atTheBound) + "-key values, 8 at a time on each of 48 connections",
         [&](std::uint64_t id) { return largeWrite(id, path, atTheBound); }, 8, 48},
        {"one-string values back to back", [&](std::uint64_t id) { return longStringWrite(id, path, longest); }, 1},
    };
    // Ids of as many digits as any the bench sends, so that a new one fits over the last.
    constexpr std::uint64_t kFirstId = 1'000'000'000'000'000;
    for (const Case& load : cases) {
        const std::string text = load.frame(kFirstId);
        const std::size_t frameBytes = text.size();
        std::atomic<bool> writing = true;
        std::atomic<int> acked = 0;
        std::atomic<int> refused = 0;
        auto writes = [&](int connection) {
            qv::hub::lowerThreadPriority();
            RepeatedFrame frame(text, kFirstId);
            QTcpSocket socket;
            socket.connectToHost("127.0.0.1", port);
            socket.waitForConnected(10'000);
            socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
            // A client name of its own: the same write ids from two would be taken as repeats.
            const std::string client = "large" + std::to_string(connection);
            socket.write(maskedTextFrame(FrameBuilder("auth").text("token", token).text("client", client).take()));
            // Answers are counted as they come; a tail shorter than either mark is kept so
            // that one split between two reads is still seen, and none counted twice.
            QByteArray tail;
            int answered = 0;
            auto readAnswers = [&] {
                const QByteArray chunk = tail + socket.readAll();
                const auto acks = static_cast<int>(chunk.count("\"op\":\"ack\""));
                const auto errors = static_cast<int>(chunk.count("\"op\":\"error\""));
                acked += acks;
                refused += errors;
                answered += acks + errors;
                tail = chunk.right(9);
            };
            std::uint64_t sent = 0;
            while (writing && socket.state() == QAbstractSocket::ConnectedState) {
                if (static_cast<int>(sent) - answered < load.unanswered) {
                    // A new id and one child changed, so that each is stored.
                    ++sent;
                    socket.write(frame.next());
                    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(10'000))
                        readAnswers();
                    continue;
                }
                if (socket.waitForReadyRead(100))
                    readAnswers();
            }
        };
        std::vector<std::thread> writers;
        for (int i = 0; i < load.connections; ++i)
            writers.emplace_back(writes, i);
        QElapsedTimer took;
        took.start();
        const Percentiles ping = pings([&] { return took.elapsed() < 8'000 || acked + refused < 2; });
        writing = false;
        for (auto& writer : writers)
            writer.join();
        std::printf("ping while another account writes %s (%.2f MB frames; %.1f s, %d stored, %d refused): %zu pings, "
                    "p50 %.2f ms, p99 %.2f ms, max %.2f ms (target p99 <= 20 ms)\n",
                    load.what.c_str(), frameBytes / 1e6, took.elapsed() / 1000.0, acked.load(), refused.load(), ping.count,
                    ping.p50, ping.p99, ping.max);
    }
}

// Round trips of another account's pings and of its 20 KB writes, timed while a load runs.
struct Answers {
    Percentiles pings;
    Percentiles writes;
};

// Each of `accounts` accounts has 64 connections send frames of `bytes`, each with its id last, as
// fast as the service takes them, while `answers` times another account's round trips; prints
// those beside the service's memory.
void oversizedFramesBeside(quint16 port, qint64 servicePid, int accounts, std::size_t bytes,
                           const std::function<Answers(const std::function<bool()>&)>& answers)
{
    constexpr int kConnections = 64;
    constexpr int kThreads = 8;
    constexpr qsizetype kPiece = 256 * 1024;
    std::vector<std::string> tokens;
    std::vector<QByteArray> frames;
    for (int a = 0; a < accounts; ++a) {
        const std::string email = "frames" + std::to_string(bytes >> 20) + "-" + std::to_string(accounts) + "-"
            + std::to_string(a) + "@example.com";
        const std::string account =
            post(port, "/auth/sign-up", QByteArray::fromStdString(R"({"email":")" + email + R"(","password":"benchmark"})")).second;
        tokens.push_back(field(account, "token"));
        const std::string head = R"({"op":"write","writes":[["users/)" + field(account, "uid") + R"(/large",")";
        const std::string tail = R"("]],"id":7})";
        frames.push_back(maskedTextFrame(head + std::string(bytes - head.size() - tail.size(), 's') + tail));
    }
    std::atomic<bool> sending = true;
    std::atomic<long> refused = 0;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads * accounts; ++t)
        senders.emplace_back([&, t] {
            qv::hub::lowerThreadPriority();
            const std::string& token = tokens[static_cast<std::size_t>(t / kThreads)];
            const QByteArray& frame = frames[static_cast<std::size_t>(t / kThreads)];
            const std::string name = "frames" + std::to_string(t / kThreads);
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            std::vector<qsizetype> at(kConnections / kThreads, 0);
            for (int i = 0; i < kConnections / kThreads; ++i) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->connectToHost("127.0.0.1", port);
                socket->waitForConnected(10'000);
                socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
                socket->write(maskedTextFrame(FrameBuilder("auth").text("token", token).text("client", name + "-" + std::to_string(t * 8 + i)).take()));
                sockets.push_back(std::move(socket));
            }
            // A piece of the frame on each connection in turn, the answers read and counted.
            while (sending) {
                for (std::size_t i = 0; i < sockets.size() && sending; ++i) {
                    QTcpSocket& socket = *sockets[i];
                    if (socket.state() != QAbstractSocket::ConnectedState)
                        continue;
                    if (socket.bytesToWrite() < kPiece) {
                        socket.write(frame.constData() + at[i], std::min(kPiece, frame.size() - at[i]));
                        at[i] = at[i] + kPiece >= frame.size() ? 0 : at[i] + kPiece;
                    }
                    socket.waitForBytesWritten(50);
                    if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(0))
                        refused += socket.readAll().count("\"code\":\"invalid_value\"");
                }
            }
        });
    const long idle = residentKiB(servicePid);
    long peak = idle;
    QElapsedTimer took;
    took.start();
    qint64 sampled = 0;
    const Answers loaded = answers([&] {
        if (took.elapsed() - sampled >= 100) {
            sampled = took.elapsed();
            peak = std::max(peak, residentKiB(servicePid));
        }
        return took.elapsed() < 8'000;
    });
    sending = false;
    for (auto& sender : senders)
        sender.join();
    std::printf("another account while %s 64 connections send %zu MiB frames (%ld refused, %.1f s): 20 KB "
                "writes p50 %.2f ms, p99 %.2f ms (target <= 50 ms); pings p50 %.2f ms, p99 %.2f ms (target <= 25 ms); "
                "service resident %.1f MB before, peak %.1f MB, %.1f MB above (target <= 256 MB)\n",
                accounts == 1 ? "one account's" : ("each of " + std::to_string(accounts) + " accounts'").c_str(), bytes >> 20,
                refused.load(), took.elapsed() / 1000.0, loaded.writes.p50, loaded.writes.p99, loaded.pings.p50,
                loaded.pings.p99, idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0);
}

// A qv-hub under a 1,024-descriptor limit: one account opens connections from one address as fast
// as it can for a while; then another account's sign-in is timed.
void signInBesideAConnectionHog()
{
    QTemporaryDir data;
    QProcess service;
    service.setChildProcessModifier([] {
        const rlimit files{1024, 1024};
        setrlimit(RLIMIT_NOFILE, &files);
    });
    service.start(QV_HUB_PROGRAM, {"--port", "0", "--data", data.path()});
    if (!service.waitForStarted() || !service.waitForReadyRead(10'000)) {
        std::fprintf(stderr, "the service under a descriptor limit did not start\n");
        return;
    }
    const std::string listening = service.readLine().trimmed().toStdString();
    const auto port = static_cast<quint16>(std::stoi(listening.substr(listening.rfind(':') + 1)));
    const std::string token = field(post(port, "/auth/sign-up", R"({"email":"hog@example.com","password":"benchmark"})").second, "token");
    post(port, "/auth/sign-up", R"({"email":"other@example.com","password":"benchmark"})");
    std::atomic<bool> hogging = true;
    std::atomic<int> opened = 0;
    std::thread hog([&] {
        qv::hub::lowerThreadPriority();
        std::vector<std::unique_ptr<QTcpSocket>> held;
        while (hogging && held.size() < 2000) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost("127.0.0.1", port);
            if (!socket->waitForConnected(1000))
                continue;
            socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
            socket->write(maskedTextFrame(FrameBuilder("auth").text("token", token).text("client", "hog").take()));
            socket->flush();
            held.push_back(std::move(socket));
            ++opened;
        }
        while (hogging)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    std::this_thread::sleep_for(std::chrono::seconds(6));
    QElapsedTimer took;
    took.start();
    const QByteArray body = R"({"email":"other@example.com","password":"benchmark"})";
    const auto answer = exchange(port, "POST /auth/sign-in HTTP/1.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                                 0, 0, "127.0.0.2");
    const double seconds = took.elapsed() / 1000.0;
    hogging = false;
    hog.join();
    std::printf("under a 1,024-descriptor limit, after one account opened %d connections in 6 s: another account's "
                "sign-in answered %d in %.3f s (target within 1 s)\n",
                opened.load(), answer.first, seconds);
    service.terminate();
    service.waitForFinished(10'000);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir data;
    QProcess service;
    service.start(QV_HUB_PROGRAM, {"--port", "0", "--data", data.path()});
    if (!service.waitForStarted() || !service.waitForReadyRead(10'000)) {
        std::fprintf(stderr, "the service did not start\n");
        return 2;
    }
    std::string listening = service.readLine().trimmed().toStdString();
    auto port = static_cast<quint16>(std::stoi(listening.substr(listening.rfind(':') + 1)));
    const std::string account = post(port, "/auth/sign-up", R"({"email":"bench@example.com","password":"benchmark"})").second;
    const std::string token = field(account, "token");
    const std::string uid = field(account, "uid");
    // One account runs at most two uploads at once: the four of the load come from two.
    const std::string secondToken =
        field(post(port, "/auth/sign-up", R"({"email":"bench2@example.com","password":"benchmark"})").second, "token");

    // The database client whose pings are timed, on this thread.
    QWebSocket socket;
    std::vector<std::string> frames;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { frames.push_back(text.toStdString()); });
    socket.open(QUrl("ws://127.0.0.1:" + QString::number(port) + "/"));
    auto waitFor = [&](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return done();
    };
    waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    socket.sendTextMessage(QString::fromStdString(FrameBuilder("auth").text("token", token).text("client", "bench").take()));
    if (!waitFor([&] { return !frames.empty(); }) || frames.front().find("ready") == std::string::npos) {
        std::fprintf(stderr, "the bench client could not sign in\n");
        return 2;
    }
    std::int64_t nextId = 1;
    // Round trips of pings while `busy` holds. One is sent every 2 ms whether or not the last was
    // answered, and each is timed from when it was due: a stall of the service counts for every
    // ping it holds up, as it would for a client that does not wait, not for one alone. The
    // bench's own load threads run at a lower priority, so that on a busy machine the pings time
    // the service rather than the bench's threads crowding its pinging thread.
    // With `writing`, a 20 KB write goes every 20 ms as well, timed the same way to its ack.
    auto answersWhile = [&](const std::function<bool()>& busy, bool writing) {
        constexpr qint64 kEveryNs = 2'000'000;
        constexpr qint64 kWriteEveryNs = 20'000'000;
        const std::string small(20'000, 'w');
        const std::string smallPath = "users/" + uid + "/small";
        std::map<std::int64_t, qint64> due;  // id -> when it was due
        std::map<std::int64_t, qint64> writeDue;
        std::vector<double> pings;
        std::vector<double> writes;
        qint64 nextWrite = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 next = 0;
        std::size_t seen = frames.size();
        auto collect = [&] {
            for (; seen < frames.size(); ++seen) {
                const std::string& frame = frames[seen];
                const auto at = frame.find("\"id\":");
                if (at == std::string::npos)
                    continue;
                if (frame.find("\"op\":\"ack\"") != std::string::npos) {
                    if (auto sent = writeDue.find(std::atoll(frame.c_str() + at + 5)); sent != writeDue.end()) {
                        writes.push_back(static_cast<double>(clock.nsecsElapsed() - sent->second) / 1e6);
                        writeDue.erase(sent);
                    }
                    continue;
                }
                if (frame.find("\"op\":\"pong\"") == std::string::npos)
                    continue;
                if (auto sent = due.find(std::atoll(frame.c_str() + at + 5)); sent != due.end()) {
                    pings.push_back(static_cast<double>(clock.nsecsElapsed() - sent->second) / 1e6);
                    due.erase(sent);
                }
            }
        };
        while (busy()) {
            if (clock.nsecsElapsed() >= next) {
                const std::int64_t id = nextId++;
                due[id] = next;
                socket.sendTextMessage(QString::fromStdString(FrameBuilder("ping").id(static_cast<std::uint64_t>(id)).take()));
                socket.flush();
                // A bench thread that fell behind its own schedule does not make up for it.
                next = std::max(next + kEveryNs, clock.nsecsElapsed() - kEveryNs);
            }
            if (writing && clock.nsecsElapsed() >= nextWrite) {
                const std::int64_t id = nextId++;
                writeDue[id] = nextWrite;
                socket.sendTextMessage(QString::fromStdString(
                    FrameBuilder("write").id(static_cast<std::uint64_t>(id)).writes("writes", {{DatabasePath::parse(smallPath), DatabaseValue(std::to_string(id) + small)}}).take()));
                socket.flush();
                nextWrite = std::max(nextWrite + kWriteEveryNs, clock.nsecsElapsed() - kWriteEveryNs);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            collect();
        }
        waitFor([&] {
            collect();
            return due.empty() && writeDue.empty();
        });
        // Those never answered count as waiting until now.
        for (const auto& [id, sent] : due)
            pings.push_back(static_cast<double>(clock.nsecsElapsed() - sent) / 1e6);
        for (const auto& [id, sent] : writeDue)
            writes.push_back(static_cast<double>(clock.nsecsElapsed() - sent) / 1e6);
        return Answers{percentiles(std::move(pings)), percentiles(std::move(writes))};
    };
    auto pingsWhile = [&](const std::function<bool()>& busy) { return answersWhile(busy, false).pings; };

    // Sections named on the command line run alone.
    const std::vector<std::string> named(argv + 1, argv + argc);
    auto runs = [&](const char* section) { return named.empty() || std::find(named.begin(), named.end(), section) != named.end(); };

    // 1. Pings while eight senders ask for password resets of one account as fast as they can.
    if (runs("resets")) {
        std::atomic<bool> flooding = true;
        std::atomic<int> requests = 0;
        std::atomic<int> heard = 0;
        std::vector<std::thread> senders;
        for (int i = 0; i < kResetSenders; ++i)
            senders.emplace_back([&] {
                qv::hub::lowerThreadPriority();
                while (flooding) {
                    heard += post(port, "/auth/password-reset", R"({"email":"bench@example.com"})").first == 200;
                    ++requests;
                }
            });
        QElapsedTimer flood;
        flood.start();
        const Percentiles ping = pingsWhile([&] { return flood.elapsed() < kFloodSeconds * 1000; });
        flooding = false;
        for (auto& thread : senders)
            thread.join();
        std::printf("ping during a password-reset flood (%d senders, %.0f s): %zu pings, p50 %.2f ms, p99 %.2f ms, "
                    "max %.2f ms (target p99 <= 20 ms); %d requests, %d heard, the rest told to wait\n",
                    kResetSenders, kFloodSeconds, ping.count, ping.p50, ping.p99, ping.max, requests.load(), heard.load());
    }

    // 2. Pings while 16 sign-ins and four genuine 256 MiB uploads from four addresses run.
    if (runs("uploads")) {
        std::atomic<int> running = kSignIns + kUploads;
        std::atomic<int> failures = 0;
        std::vector<std::thread> load;
        for (int i = 0; i < kSignIns; ++i)
            load.emplace_back([&] {
                qv::hub::lowerThreadPriority();
                failures += post(port, "/auth/sign-in", R"({"email":"bench@example.com","password":"benchmark"})").first != 200;
                --running;
            });
        for (int i = 0; i < kUploads; ++i) {
            const std::string uuid = "0123456789ABCDEF0123456789ABCDE" + std::to_string(i);
            const std::string target = uploadTarget(port, i < 2 ? token : secondToken, uuid);
            const std::string source = "127.0.0." + std::to_string(i + 1);
            load.emplace_back([&, target, source] {
                qv::hub::lowerThreadPriority();
                failures += exchange(port, putHead(target, kUploadBytes), kUploadBytes, 'a', source.c_str()).first != 200;
                --running;
            });
        }
        QElapsedTimer took;
        took.start();
        const Percentiles ping = pingsWhile([&] { return running > 0; });
        for (auto& thread : load)
            thread.join();
        std::printf("ping during 16 sign-ins and four 256 MiB uploads (%.1f s): %zu pings, p50 %.2f ms, p99 %.2f ms, "
                    "max %.2f ms (target p99 <= 20 ms); %d requests failed\n",
                    took.elapsed() / 1000.0, ping.count, ping.p50, ping.p99, ping.max, failures.load());
    }

    // 3. Memory during four forged 256 MiB uploads.
    if (runs("forged")) {
        const std::string address =
            field(exchange(port, "GET /make-upload-request?file_name=0123456789ABCDEF0123456789ABCDEF.m4a HTTP/1.1\r\nAuthorization: Bearer "
                                     + QByteArray::fromStdString(token) + "\r\n\r\n", 0, 0).second, "signed_request");
        const std::string target = address.substr(address.find("/objects/"));
        long idle = residentKiB(service.processId());
        std::string forged = target.substr(0, target.rfind('=') + 1) + std::string(64, '0');
        std::atomic<int> forging = kUploads;
        std::atomic<int> refused = 0;
        std::vector<std::thread> forgers;
        for (int i = 0; i < kUploads; ++i)
            forgers.emplace_back([&] {
                qv::hub::lowerThreadPriority();
                refused += exchange(port, putHead(forged, kUploadBytes), kUploadBytes, 'f').first == 403;
                --forging;
            });
        long peak = idle;
        while (forging > 0) {
            peak = std::max(peak, residentKiB(service.processId()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (auto& thread : forgers)
            thread.join();
        std::printf("four forged 256 MiB uploads: %d of %d refused with 403; service resident %.1f MB idle, peak %.1f MB, "
                    "%.1f MB above idle (target < 100 MB)\n",
                    refused.load(), kUploads, idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0);
    }

    // 4. A listener that never reads (a 4 KiB receive buffer, a ping each second so that silence
    // does not end it) while this client writes 256 KiB values where it listens, as fast as the
    // acknowledgements come.
    if (runs("listener")) {
        const long idle = residentKiB(service.processId());
        QTcpSocket listener;
        listener.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        listener.setReadBufferSize(4096);
        listener.connectToHost("127.0.0.1", port);
        listener.waitForConnected(10'000);
        listener.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        listener.write(maskedTextFrame(FrameBuilder("auth").text("token", token).text("client", "stalled").take()));
        const std::string big = "users/" + uid + "/big";
        listener.write(maskedTextFrame(FrameBuilder("listen").id(std::uint64_t{1} << 62).text("path", big).take()));
        listener.flush();
        const std::string value(256 * 1024, 'v');
        long peak = idle;
        int written = 0;
        QElapsedTimer timer;
        timer.start();
        qint64 lastPing = 0;
        while (timer.elapsed() < kStalledListenerSeconds * 1000) {
            std::size_t seen = frames.size();
            const auto id = static_cast<std::uint64_t>(nextId++);
            socket.sendTextMessage(QString::fromStdString(
                FrameBuilder("write").id(id).writes("writes", {{DatabasePath::parse(big), DatabaseValue(value)}}).take()));
            if (!waitFor([&] { return frames.size() > seen; }))
                break;
            ++written;
            if (timer.elapsed() - lastPing >= 1000 && listener.state() == QAbstractSocket::ConnectedState) {
                listener.write(maskedTextFrame(FrameBuilder("ping").id(1).take()));
                listener.flush();
                lastPing = timer.elapsed();
            }
            peak = std::max(peak, residentKiB(service.processId()));
        }
        QCoreApplication::processEvents();
        std::printf("a listener that stops reading while %d values of 256 KiB are written (%.0f s): service resident "
                    "%.1f MB idle, peak %.1f MB, %.1f MB above idle (target <= 64 MiB)\n",
                    written, kStalledListenerSeconds, idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0);
    }

    // 5. Acknowledged writes, pipelined by one client, against raw SQLite.
    if (runs("acked")) {
        std::size_t seen = frames.size();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kAckedWrites; ++i) {
            const std::string path = "users/" + uid + "/bench/" + std::to_string(i % 1000);
            socket.sendTextMessage(QString::fromStdString(
                FrameBuilder("write").id(static_cast<std::uint64_t>(nextId++)).writes("writes", {{DatabasePath::parse(path), DatabaseValue(std::int64_t{i})}}).take()));
        }
        waitFor([&] { return frames.size() >= seen + kAckedWrites; });
        const double service = double(frames.size() - seen)
            / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double raw = rawSqliteUpsertsPerSecond(data.path().toStdString(), kAckedWrites);
        std::printf("acknowledged writes: %.0f/s; raw SQLite upserts, a transaction each: %.0f/s; ratio %.2f\n", service,
                    raw, service / raw);
    }
    // 6. Pings beside another account's large writes.
    if (runs("writes")) {
        QElapsedTimer idleFor;
        idleFor.start();
        const Percentiles idle = pingsWhile([&] { return idleFor.elapsed() < 1000; });
        std::printf("ping idle: %zu pings, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", idle.count, idle.p50, idle.p99, idle.max);
        largeWritesBeside(port, pingsWhile);
    }
    // Last of the service's loads: the database client above is not served while they run.
    // 7. Another account's writes and pings while one account's 64 connections send frames past
    // the bytes a frame may hold.
    if (runs("frames")) {
        QElapsedTimer idleFor;
        idleFor.start();
        const Answers idle = answersWhile([&] { return idleFor.elapsed() < 2000; }, true);
        std::printf("idle: 20 KB writes p50 %.2f ms, p99 %.2f ms; pings p50 %.2f ms, p99 %.2f ms\n", idle.writes.p50,
                    idle.writes.p99, idle.pings.p50, idle.pings.p99);
        const auto answers = [&](const std::function<bool()>& busy) { return answersWhile(busy, true); };
        for (std::size_t mib : {3, 16})
            oversizedFramesBeside(port, service.processId(), 1, mib << 20, answers);
        oversizedFramesBeside(port, service.processId(), 3, std::size_t{16} << 20, answers);
    }
    socket.close();
    if (runs("trickle")) {
        uploadServedWhileOthersTrickle(port, 1);
        uploadServedWhileOthersTrickle(port, 2);
    }
    service.terminate();
    service.waitForFinished(10'000);

    // 8. A sign-in beside one account that opens connections without end.
    if (runs("descriptors"))
        signInBesideAConnectionHog();

    // 9. The upload places under many accounts' slow uploads.
    if (runs("places"))
        bench::uploadPlacesUnderLoad();

    // 10. One job with 2,000 custom words against the same without.
    if (runs("transcription")) {
        const std::string path = transcriber::test::spokenUpload(transcriber::test::openingSentences());
        const double none = transcriptionSeconds(path, {});
        const double many = transcriptionSeconds(path, madeUpWords(kCustomWords));
        std::printf("one transcription job of 10 s of speech on 2 threads: %.2f s without custom words, %.2f s with %d; "
                    "ratio %.2f (target <= 2)\n",
                    none, many, kCustomWords, many / none);
    }
    return 0;
}
