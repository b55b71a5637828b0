// The service and its clients as separate processes: the service program killed with SIGKILL
// and started again, clients killed with SIGKILL, and many clients at once.
#include "HubTestSupport.h"

#include "platform/rtdb/WireProtocol.h"

#include <QProcess>
#include <QWebSocket>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

namespace qv::hub::testing {
namespace {

// A child process whose standard output is read line by line.
class Child {
public:
    // The child's standard error goes to the test's own, and only its standard output is read.
    Child(const QString& program, const QStringList& arguments)
    {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        EXPECT_TRUE(process_.waitForStarted(int(kDeadline * 1000)));
    }
    ~Child()
    {
        // A child still running at the end is killed and reaped, so no process outlives its test.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(int(kDeadline * 1000));
        }
    }
    // The next line that starts with `prefix`; empty after the deadline or when the child ends.
    std::string waitForLine(const std::string& prefix)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kDeadline * 1000) {
            // Every line read goes into lines, matching or not, so a caller can look later at
            // lines passed over while waiting for another prefix.
            while (process_.canReadLine()) {
                std::string line = process_.readLine().trimmed().toStdString();
                lines.push_back(line);
                // rfind with position 0 tests for a prefix. An empty prefix matches the first
                // line, whatever it holds.
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            // Gives up early only once the child has ended and no whole line is left to read.
            if (!process_.waitForReadyRead(200) && process_.state() == QProcess::NotRunning && !process_.canReadLine())
                return {};
        }
        return {};
    }
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    // Limits the size of every file the child writes to `bytes`, or lifts the limit.
    bool limitFileSize(rlim_t bytes)
    {
        // The soft limit is bytes and the hard limit unlimited, so a later call can raise it
        // again, RLIM_INFINITY included.
        rlimit limit{bytes, RLIM_INFINITY};
        return ::prlimit(static_cast<pid_t>(process_.processId()), RLIMIT_FSIZE, &limit, nullptr) == 0;
    }
    void waitForEnd() { process_.waitForFinished(int(kDeadline * 1000)); }

    std::vector<std::string> lines;

private:
    QProcess process_;
};

class MultiProcess : public ::testing::Test {
protected:
    // Each test starts its own service program on its own folder and signs up one account through
    // HTTP.
    void SetUp() override
    {
        ensureApplication();
        ASSERT_TRUE(folder.isValid());
        startService();
        std::string answer = http(port, "POST", "/auth/sign-up", R"({"email":"team@example.com","password":"shared secret"})");
        ASSERT_EQ(answer.substr(0, 4), "200 ") << answer;
        token = field(answer, "token");
        uid = field(answer, "uid");
    }
    static std::string field(const std::string& json, const std::string& name)
    {
        // Finds only a string value. "name":" is the name plus four characters, so for "uid" the
        // value starts seven characters on and ends at the next quote. An absent field gives an
        // empty string.
        auto start = json.find("\"" + name + "\":\"");
        if (start == std::string::npos)
            return {};
        start += name.size() + 4;
        return json.substr(start, json.find('"', start) - start);
    }
    void startService()
    {
        // port is 0 on the first start, which takes a free port. Each restart asks for the port
        // already held, so clients reconnecting to url() find the new process.
        service = std::make_unique<Child>(QV_HUB_PROGRAM, QStringList{"--port", QString::number(port), "--data", folder.path()});
        std::string line = service->waitForLine("listening on ");
        ASSERT_FALSE(line.empty()) << "the service did not start";
        port = static_cast<quint16>(std::stoi(line.substr(line.rfind(':') + 1)));
    }
    QString url() const { return "ws://127.0.0.1:" + QString::number(port) + "/"; }
    std::unique_ptr<Child> probe(const QStringList& arguments)
    {
        // The first argument stays first, and the service's address, token and uid follow it ahead
        // of the rest.
        return std::make_unique<Child>(QV_HUB_PROBE, QStringList{arguments[0], url(), QString::fromStdString(token),
                                                                  QString::fromStdString(uid)} + arguments.mid(1));
    }
    std::unique_ptr<DatabaseClient> connectClient(ManualDispatcher& queue)
    {
        // The same account's token, on a queue the test turns itself.
        auto connection = std::make_unique<RemoteConnection>(RemoteConnection::Options{QUrl(url()), token});
        return std::make_unique<DatabaseClient>(std::move(connection), queue, DatabaseClient::Options{});
    }

    QTemporaryDir folder;
    quint16 port = 0;
    std::unique_ptr<Child> service;
    std::string token;
    std::string uid;
};

TEST_F(MultiProcess, TwoAndTwentyComputersSeeEveryWriteInOrderAndLoseNoIncrement)
{
    int total = 0;
    // total grows from 0 to 2 to 22, so each round's computers get index numbers no earlier
    // computer used.
    for (int peers : {2, 20}) {
        SCOPED_TRACE(std::to_string(peers) + " computers");
        std::vector<std::unique_ptr<Child>> computers;
        for (int i = 0; i < peers; ++i)
            computers.push_back(probe({"peer", QString::number(total + i), QString::number(total + peers), "15", "3"}));
        for (auto& computer : computers)
            EXPECT_EQ(computer->waitForLine(""), "ok");
        total += peers;
    }
    ManualDispatcher queue;
    auto client = connectClient(queue);
    std::optional<DatabaseValue> counted;
    client->reference("stats/export_count/peers").observeSingleEvent([&](const DataSnapshot& s) { counted = s.value(); });
    ASSERT_TRUE(queue.runUntil([&] { return counted.has_value(); }, kDeadline));
    // With total at 22 the counter must read 66.
    EXPECT_EQ(*counted, DatabaseValue(3 * total));
}

TEST_F(MultiProcess, PresenceGoesWithinTenSecondsOfAComputerKilled)
{
    ManualDispatcher queue;
    auto watcher = connectClient(queue);
    DatabaseValue online;
    watcher->reference("users_online/" + uid).observe(DatabaseEvent::Value, [&](const DataSnapshot& s) { online = s.value(); });
    auto computer = probe({"presence"});
    ASSERT_EQ(computer->waitForLine("present"), "present");
    // The presence entry must exist before the kill, so the later wait sees it go rather than
    // finding it never set.
    ASSERT_TRUE(queue.runUntil([&] { return online.childCount() == 1; }, kDeadline));
    QElapsedTimer timer;
    // Timed from just before the kill, and the entry has to be gone within 10,000 ms.
    timer.start();
    computer->signal(SIGKILL);
    ASSERT_TRUE(queue.runUntil([&] { return online.isNull(); }, kDeadline));
    EXPECT_LT(timer.elapsed(), 10'000);
}

TEST_F(MultiProcess, EveryAcknowledgedWriteSurvivesTwentyKillsOfTheServiceOnce)
{
    auto writer = probe({"stream"});
    std::set<int> acked;
    for (int kill = 0; kill < 20; ++kill) {
        // Once the writer is connected to this service, let a few writes through, then kill
        // the service in the middle of the stream.
        ASSERT_EQ(writer->waitForLine("connected"), "connected") << "kill " << kill;
        // Three acknowledgements per service process, so twenty kills see at least sixty writes
        // acknowledged.
        for (int seen = 0; seen < 3;) {
            std::string line = writer->waitForLine("acked ");
            ASSERT_FALSE(line.empty()) << "the writer stopped after kill " << kill;
            // An acknowledgement line reads "acked <n>", and the number starts at offset 6.
            acked.insert(std::stoi(line.substr(6)));
            ++seen;
        }
        service->signal(SIGKILL);
        service->waitForEnd();
        startService();
    }
    // After SIGTERM the writer reports how many transactions it saw committed, as "done <n>".
    writer->signal(SIGTERM);
    std::string done = writer->waitForLine("done ");
    ASSERT_FALSE(done.empty());
    // Acknowledgements read while waiting for "connected" or "done" are in lines too, so they are
    // gathered here.
    for (const auto& line : writer->lines)
        if (line.rfind("acked ", 0) == 0)
            acked.insert(std::stoi(line.substr(6)));
    int committed = std::stoi(done.substr(5));

    ManualDispatcher queue;
    auto client = connectClient(queue);
    std::optional<DatabaseValue> mine;
    client->reference("users/" + uid).observeSingleEvent([&](const DataSnapshot& s) { mine = s.value(); });
    ASSERT_TRUE(queue.runUntil([&] { return mine.has_value(); }, kDeadline));
    for (int i : acked)
        EXPECT_EQ(mine->child("stream").child(std::to_string(i)), DatabaseValue(i)) << "write " << i;
    // Every transaction committed counted once: none lost, none applied twice.
    EXPECT_EQ(mine->child("count"), DatabaseValue(committed));
    // At least the sixty acknowledgements seen across the kills.
    EXPECT_GE(committed, 60);
}

TEST_F(MultiProcess, AWriteTheDiskCannotTakeIsRefusedAndNoConnectionOfAnyAccountDrops)
{
    // A file-size limit on the service stands for its full disk: a write past it fails, with
    // SIGXFSZ ignored (as the service inherits it from here) instead of ending the service.
    service.reset();
    // An ignored signal stays ignored across exec, so the new service program inherits it. The
    // test's own handling comes back right after.
    auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    startService();
    std::signal(SIGXFSZ, previousSignal);
    std::string answer = http(port, "POST", "/auth/sign-up", R"({"email":"other@example.com","password":"other secret"})");
    ASSERT_EQ(answer.substr(0, 4), "200 ") << answer;
    const std::string otherUid = field(answer, "uid");

    ManualDispatcher queue;
    auto writer = connectClient(queue);
    auto idle = std::make_unique<DatabaseClient>(
        std::make_unique<RemoteConnection>(RemoteConnection::Options{QUrl(url()), field(answer, "token")}), queue,
        DatabaseClient::Options{});
    // seen keeps a separate copy per client. Only a disconnect after the client first reported
    // being connected counts as a drop.
    int drops = 0;
    for (auto* client : {writer.get(), idle.get()}) {
        client->reference(".info/connected").observe(DatabaseEvent::Value, [&drops, seen = false](const DataSnapshot& s) mutable {
            seen = seen || s.value().toBool();
            drops += seen && !s.value().toBool();
        });
    }
    DatabaseValue heard;
    idle->reference("users/" + otherUid + "/note").observe(DatabaseEvent::Value, [&](const DataSnapshot& s) { heard = s.value(); });
    ASSERT_TRUE(queue.runUntil([&] { return writer->isConnected() && idle->isConnected(); }, kDeadline));

    std::uintmax_t largest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path().toStdString() + "/database"))
        largest = std::max(largest, entry.file_size());
    // Room for 256 KiB more in any database file: enough for small writes, not for the 1 MiB value
    // below.
    ASSERT_TRUE(service->limitFileSize(largest + (256 << 10)));
    const DatabaseValue large(std::string(1 << 20, 'x'));
    // An empty result means the write was stored. A write never answered within the deadline is
    // treated as a ClientClosed error.
    const auto write = [&](DatabaseClient& client, const std::string& path, const DatabaseValue& value) {
        std::optional<DatabaseResult> result;
        client.reference(path).setValue(value, [&](const DatabaseResult& error) { result = error; });
        EXPECT_TRUE(queue.runUntil([&] { return result.has_value(); }, kDeadline)) << path;
        return result.value_or(DatabaseError{DatabaseErrorCode::ClientClosed, "no answer"});
    };
    // Three times in a row, so a refusal leaves the service able to refuse again rather than
    // ending it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto refused = write(*writer, "users/" + uid + "/large", large);
        ASSERT_TRUE(refused.has_value());
        ASSERT_EQ(refused->code, DatabaseErrorCode::StorageFailed);
        EXPECT_NE(refused->message.find("the service could not store the write"), std::string::npos) << refused->message;
    }
    // The other account's small write fits, and its idle connection heard it; reads go on.
    EXPECT_FALSE(write(*idle, "users/" + otherUid + "/note", DatabaseValue("small")).has_value());
    ASSERT_TRUE(queue.runUntil([&] { return heard == DatabaseValue("small"); }, kDeadline));
    std::optional<DatabaseValue> stored;
    writer->reference("users/" + uid + "/large").observeSingleEvent([&](const DataSnapshot& s) { stored = s.value(); });
    ASSERT_TRUE(queue.runUntil([&] { return stored.has_value(); }, kDeadline));
    // The refused value was not kept even in memory: a read from the same account finds nothing
    // there.
    EXPECT_TRUE(stored->isNull());

    // Room again: the same write is stored, without a restart.
    ASSERT_TRUE(service->limitFileSize(RLIM_INFINITY));
    // The same write now succeeds on the same process and the same connections.
    EXPECT_FALSE(write(*writer, "users/" + uid + "/large", large).has_value());
    // Neither client dropped at any point, despite the refusals.
    EXPECT_EQ(drops, 0);
    writer.reset();
    idle.reset();

    // Killed without a chance to flush, so the value read after the restart has to come from
    // storage.
    service->signal(SIGKILL);
    service->waitForEnd();
    startService();
    auto reader = connectClient(queue);
    stored.reset();
    reader->reference("users/" + uid + "/large").observeSingleEvent([&](const DataSnapshot& s) { stored = s.value(); });
    ASSERT_TRUE(queue.runUntil([&] { return stored.has_value(); }, kDeadline));
    EXPECT_EQ(*stored, large);
}

TEST_F(MultiProcess, AWriteIsAcknowledgedOnlyOnceStoredEvenOnAConnectionEndedInItsTurn)
{
    service.reset();
    auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    startService();
    std::signal(SIGXFSZ, previousSignal);
    std::uintmax_t largest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path().toStdString() + "/database"))
        largest = std::max(largest, entry.file_size());
    // Only 64 KiB of room while each write carries 8,000 bytes, so within a few connections the
    // writes no longer fit.
    ASSERT_TRUE(service->limitFileSize(largest + (64 << 10)));

    // Each connection sends a write and, handled in the same turn, a frame that breaks the
    // protocol and ends it; the disk fills up as they go.
    std::map<int, std::string> answers;  // write -> "ack" or the error's code
    int refused = 0;
    // Stops after three refusals, or after 60 connections if the disk never fills.
    for (int i = 0; i < 60 && refused < 3; ++i) {
        QWebSocket socket;
        std::vector<std::string> frames;
        bool closed = false;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { frames.push_back(text.toStdString()); });
        QObject::connect(&socket, &QWebSocket::disconnected, [&] { closed = true; });
        // The test's own event loop, woken at least every 50 ms, turns the socket until done holds
        // or the deadline passes.
        auto waitUntil = [&](const std::function<bool()>& done) {
            QElapsedTimer timer;
            timer.start();
            while (!done() && timer.elapsed() < kDeadline * 1000)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            return done();
        };
        socket.open(QUrl(url()));
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.sendTextMessage(QString::fromStdString(FrameBuilder("auth").text("token", token).text("client", "ender").take()));
        ASSERT_TRUE(waitUntil([&] { return !frames.empty(); }));
        // The service's first frame after a good auth is its ready frame.
        ASSERT_NE(frames.front().find("\"ready\""), std::string::npos) << frames.front();
        const DatabasePath path = DatabasePath::parse("users/" + uid + "/notes/" + std::to_string(i));
        socket.sendTextMessage(QString::fromStdString(
            FrameBuilder("write").id(static_cast<std::uint64_t>(i + 1)).writes("writes", {{path, DatabaseValue(std::string(8000, 'n'))}}).take()));
        // Sent at once after the write, so the service meets this broken frame in the same turn
        // and ends the connection.
        socket.sendTextMessage("{");
        ASSERT_TRUE(waitUntil([&] { return closed; }));
        ASSERT_GE(frames.size(), 3u);
        std::string error;
        // frames[0] is the ready frame, and frames[1] is the answer to the write.
        const auto answer = parseFrame(frames[1], error);
        ASSERT_TRUE(answer.has_value()) << frames[1];
        ASSERT_EQ(answer->child("id").toInt(), i + 1) << frames[1];
        // An answer that is not an ack is recorded by its error code.
        answers[i] = answer->child("op").toString() == "ack" ? "ack" : answer->child("code").toString();
        refused += answers[i] != "ack";
    }
    EXPECT_GE(refused, 1) << "the disk never filled";

    // Every write acknowledged is stored, across a restart with room again.
    ASSERT_TRUE(service->limitFileSize(RLIM_INFINITY));
    // Room comes back first, and then a kill and a restart, so only what was really stored can be
    // read back.
    service->signal(SIGKILL);
    service->waitForEnd();
    startService();
    ManualDispatcher queue;
    auto reader = connectClient(queue);
    std::optional<DatabaseValue> notes;
    reader->reference("users/" + uid + "/notes").observeSingleEvent([&](const DataSnapshot& s) { notes = s.value(); });
    ASSERT_TRUE(queue.runUntil([&] { return notes.has_value(); }, kDeadline));
    // Each acknowledged note must be there. Each write not acknowledged must have been refused for
    // storage and not for any other cause.
    for (const auto& [i, answer] : answers) {
        if (answer == "ack")
            EXPECT_FALSE(notes->child(std::to_string(i)).isNull()) << "write " << i << " was acknowledged and lost";
        else
            EXPECT_EQ(answer, "storage_failed") << "write " << i;
    }
}

}  // namespace
}  // namespace qv::hub::testing
