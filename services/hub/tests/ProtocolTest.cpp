/*
 * Drives the hub's WebSocket database protocol and its HTTP account routes end to end. RawClient
 * writes frames by hand on the test's thread and runs that thread's events while waiting for
 * answers. Each test runs on SignedInFixture, which supplies the service, a signed-in token and
 * its uid. Tests that change timing stop the service, set fields such as pingInterval, renewGrace
 * or clock, and start it again. Frames are sent as literal JSON to reach malformed cases, or
 * through FrameBuilder. Answers are checked by op, code, id and message, and stored state is read
 * back with service->value.
 */
#include "HubTestSupport.h"

#include "platform/rtdb/ValueJson.h"
#include "platform/rtdb/WireProtocol.h"

#include <QDateTime>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

#include <map>
#include <numeric>
#include <random>

namespace qv::hub::testing {
namespace {

// A client that speaks the protocol by hand, on the test's thread.
class RawClient {
public:
    // The handlers are connected before the socket opens, so no early frame or close is missed. A
    // frame that parseFrame cannot read is dropped, so a garbled answer shows up as next()
    // returning an empty value. A failed connection marks the test failed but lets it run on.
    explicit RawClient(const QUrl& url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            std::string error;
            if (auto frame = parseFrame(text.toStdString(), error))
                frames.push_back(*frame);
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(url);
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }
    // Frames arrive only while this runs, because the socket lives on the test's thread. It
    // handles events in slices of up to 50 ms until done holds or kDeadline seconds pass, then
    // asks done once more, so a condition met at the deadline still counts.
    bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < kDeadline * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return done();
    }
    void send(const std::string& frame) { socket.sendTextMessage(QString::fromStdString(frame)); }
    // The next frame, waiting for it.
    DatabaseValue next()
    {
        // read indexes the next frame not yet taken. On a timeout, or on a close with nothing new,
        // it returns an empty value whose children are all empty, so the callers' comparisons fail
        // instead of reading past the end. Frames that came before a close are still handed out in
        // order.
        std::size_t seen = read;
        if (!waitUntil([&] { return frames.size() > seen || closed; }) || frames.size() <= seen)
            return {};
        return frames[read++];
    }
    // The ASSERT here ends only this helper, not the calling test, so a failed sign-in lets the
    // test run on and fail at its own checks.
    void authenticate(const std::string& token)
    {
        send(FrameBuilder("auth").text("token", token).text("client", "raw").take());
        ASSERT_EQ(next().child("op").toString(), "ready");
    }

    QWebSocket socket;
    // Every readable frame in order of arrival; a test that only waits for a pong may clear it and
    // reset read together.
    std::vector<DatabaseValue> frames;
    std::size_t read = 0;
    // Set by the disconnected signal, so it changes only while events are processed.
    bool closed = false;
};

// `levels` maps nested in one another around a 1.
std::string nested(int levels)
{
    // Each level wraps the text in one more map under "k": nested(2) gives {"k":{"k":1}}.
    std::string text = "1";
    for (int i = 0; i < levels; ++i)
        text = "{\"k\":" + text + "}";
    return text;
}

using Protocol = SignedInFixture;

// Each case gets a fresh connection, so a case that closes it leaves the next one untouched.
// Frames that break the protocol must close the connection. Frames with a bad path or value must
// leave it answering a ping. The array 200 levels deep is refused as a value even before sign-in,
// and the connection stays open.
TEST_F(Protocol, BadFramesGetAClearErrorAndCloseWhereTheProtocolIsBroken)
{
    struct Case {
        const char* name;
        bool signedIn;
        std::string frame;
        const char* code;
        bool closes;
        const char* says = "";  // a part of the message
        std::int64_t id = 0;    // the id the error carries, when not 0
    };
    // A path under the account's own record, so the refusals below come from the value and not
    // from permission.
    const std::string mine = "users/" + uid + "/x";
    const std::vector<Case> cases{
        {"not JSON", false, "{\"op\":", "protocol", true},
        {"no op", false, "{\"id\":1}", "protocol", true},
        {"not an object", false, "[1,2]", "protocol", true},
        {"too deep to read, before signing in", false, std::string(200, '[') + std::string(200, ']'), "invalid_value",
         false, "at most 32 levels"},
        {"before signing in", false, "{\"op\":\"listen\",\"id\":1,\"path\":\"status\"}", "unauthenticated", true},
        {"forged token", false, "{\"op\":\"auth\",\"token\":\"" + std::string(64, '0') + "\"}", "unauthenticated", true},
        {"unknown operation", true, "{\"op\":\"explode\",\"id\":3}", "protocol", true},
        {"signing in again as another account", true, "{\"op\":\"auth\",\"token\":\"" + service->signUp("b@example.com") + "\"}",
         "protocol", true},
        {"invalid path", true, "{\"op\":\"listen\",\"id\":5,\"path\":\"a/b.c\"}", "invalid_path", false},
        {"no path", true, "{\"op\":\"cas\",\"id\":5,\"value\":1}", "invalid_path", false},
        {"invalid key in a value", true, "{\"op\":\"write\",\"id\":6,\"writes\":[[\"" + mine + "\",{\"a.b\":1}]]}",
         "invalid_value", false},
        {"writes that are not pairs", true, "{\"op\":\"write\",\"id\":7,\"writes\":[5]}", "invalid_value", false},
        {"a value over the depth limit", true,
         "{\"op\":\"write\",\"id\":8,\"writes\":[[\"" + mine + "\"," + nested(31) + "]]}",
         "invalid_value", false, "32 levels", 8},
        {"a value nested too deep to read", true,
         "{\"op\":\"write\",\"id\":9,\"writes\":[[\"" + mine + "\"," + nested(5000) + "]]}",
         "invalid_value", false, "at most 32 levels", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(service->url());
        if (c.signedIn)
            client.authenticate(token);
        client.send(c.frame);
        DatabaseValue answer = client.next();
        EXPECT_EQ(answer.child("op").toString(), "error");
        EXPECT_EQ(answer.child("code").toString(), c.code);
        EXPECT_FALSE(answer.child("message").toString().empty());
        // With the default empty says, find returns 0 and any message passes; the line above still
        // requires a message that is not empty.
        EXPECT_NE(answer.child("message").toString().find(c.says), std::string::npos) << answer.child("message").toString();
        if (c.id) {
            EXPECT_EQ(answer.child("id").toInt(), c.id);
        }
        if (c.closes) {
            EXPECT_TRUE(client.waitUntil([&] { return client.closed; }));
        } else {
            client.send(FrameBuilder("ping").id(99).take());
            EXPECT_EQ(client.next().child("op").toString(), "pong");
        }
    }
    // Every refused write aimed under users, so an empty users shows that none was applied even in
    // part.
    EXPECT_TRUE(service->value("users").isNull());
}

// A write of `leaves` integer keys at `path`: with the frame's own fields (the frame, "op",
// "id", "writes", the pair, its path and the value's map) it holds `leaves` + 7 values.
std::string writeOfLeaves(std::uint64_t id, const std::string& path, std::size_t leaves)
{
    std::vector<DatabaseValue::Entry> entries;
    for (std::size_t i = 0; i < leaves; ++i)
        entries.emplace_back("k" + std::to_string(i), DatabaseValue(static_cast<std::int64_t>(i)));
    // The map holds entries k0, k1, ... with the values 0, 1, ...; with the frame's own seven
    // values, writeOfLeaves(id, path, 10) carries 17 values.
    return FrameBuilder("write").id(id).writes("writes", {{DatabasePath::parse(path), DatabaseValue::map(std::move(entries))}}).take();
}

TEST_F(Protocol, AFramePastTheServicesBoundsIsRefusedWholeAndTheConnectionServesOn)
{
    const std::string mine = "users/" + uid + "/big";
    // Worked from the bound: most - 6 leaves give most + 1 values, one past it. The zeros array
    // below holds most + 1 zeros plus the array itself, so it is past the bound while only a few
    // bytes per value.
    const std::size_t most = kMaxClientFrameValues;
    std::string zeros = "[0";
    for (std::size_t i = 0; i < most; ++i)
        zeros += ",0";
    zeros += "]";
    struct Case {
        const char* name;
        std::string frame;
        std::string says;
    };
    const std::string atMost = "at most " + std::to_string(most);
    const std::vector<Case> cases{
        {"one value past the most", writeOfLeaves(11, mine, most - 6), atMost},
        {"100,000 keys, 1.7 MB", writeOfLeaves(12, mine, 100'000), atMost},
        {"a small frame of many values", "{\"op\":\"write\",\"id\":13,\"writes\":[[\"" + mine + "\"," + zeros + "]]}", atMost},
        {"a compare-and-set", "{\"op\":\"cas\",\"id\":14,\"path\":\"" + mine + "\",\"expected\":null,\"value\":" + zeros + "}",
         atMost},
        {"an on-disconnect write", "{\"op\":\"ondisconnect\",\"id\":15,\"writes\":[[\"" + mine + "\"," + zeros + "]]}", atMost},
        {"a frame over 2 MiB", FrameBuilder("write").id(16).writes("writes", {{DatabasePath::parse(mine), DatabaseValue(std::string(3 << 20, 'x'))}}).take(),
         "at most 2 MiB"},
    };
    // One connection serves every case: none of these refusals may close it, and each is followed
    // by a ping that must be answered.
    RawClient client(service->url());
    client.authenticate(token);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.send(c.frame);
        DatabaseValue answer = client.next();
        EXPECT_EQ(answer.child("op").toString(), "error");
        EXPECT_EQ(answer.child("code").toString(), "invalid_value");
        EXPECT_NE(answer.child("message").toString().find(c.says), std::string::npos) << answer.child("message").toString();
        // The id is read back from the frame's own text; stoll stops at the comma after the
        // digits, so the first case gives 11. Each refusal must carry its frame's id, the 3 MiB
        // frame's included.
        EXPECT_EQ(answer.child("id").toInt(), std::stoll(c.frame.substr(c.frame.find("\"id\":") + 5)));
        client.send(FrameBuilder("ping").id(99).take());
        EXPECT_EQ(client.next().child("op").toString(), "pong");
    }
    EXPECT_FALSE(client.closed);
    EXPECT_TRUE(service->value("users").isNull());
}

// Frames as large as the service takes are stored, and a large one, read apart from the
// service's thread, is still answered in its place among the frames around it.
TEST_F(Protocol, WritesAtTheServicesBoundsAreStoredAndAnsweredInOrder)
{
    const std::string mine = "users/" + uid + "/";
    // One KiB under the byte bound leaves room for the rest of the frame, so this write fits.
    const std::string longest(kMaxClientFrameBytes - 1024, 't');
    RawClient client(service->url());
    client.authenticate(token);
    // kMaxClientFrameValues - 7 leaves plus the frame's seven values is exactly the bound, so this
    // write is stored.
    client.send(writeOfLeaves(1, mine + "many", kMaxClientFrameValues - 7));
    client.send(FrameBuilder("ping").id(2).take());
    client.send(FrameBuilder("write").id(3).writes("writes", {{DatabasePath::parse(mine + "long"), DatabaseValue(longest)}}).take());
    client.send(FrameBuilder("write").id(4).writes("writes", {{DatabasePath::parse(mine + "small"), DatabaseValue(1)}}).take());
    client.send(FrameBuilder("ping").id(5).take());
    // All five frames were sent without waiting; their answers must come back in the order sent,
    // the large write 3 included.
    std::vector<std::string> answers;
    for (int i = 0; i < 5; ++i) {
        const DatabaseValue answer = client.next();
        answers.push_back(answer.child("op").toString() + " " + std::to_string(answer.child("id").toInt()));
    }
    EXPECT_EQ(answers, (std::vector<std::string>{"ack 1", "pong 2", "ack 3", "ack 4", "pong 5"}));
    EXPECT_EQ(service->value(mine + "many").childCount(), kMaxClientFrameValues - 7);
    EXPECT_EQ(service->value(mine + "long"), DatabaseValue(longest));
    EXPECT_EQ(service->value(mine + "small"), DatabaseValue(1));
}

// One account's frames are handled a share at a time, however many connections bring them:
// frames left for later turns, small and large, are all answered, each connection's in order,
// and another account is answered meanwhile.
TEST_F(Protocol, AnAccountsFramesLeftForLaterTurnsAreAllAnsweredInOrder)
{
    constexpr int kConnections = 4;
    constexpr int kWrites = 30;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.push_back(std::make_unique<RawClient>(service->url()));
        // Each connection signs in under its own client name. The service applies a numbered write
        // of one client once, so with one name the same ids 1 to 30 on each connection would be
        // taken as repeats.
        clients.back()->send(FrameBuilder("auth").text("token", token).text("client", "share" + std::to_string(c)).take());
        ASSERT_EQ(clients.back()->next().child("op").toString(), "ready");
    }
    RawClient other(service->url());
    other.authenticate(service->signUp("other@example.com"));
    for (int c = 0; c < kConnections; ++c)
        for (int i = 1; i <= kWrites; ++i) {
            // Every fifth write large enough to be read apart from the service's thread.
            const std::size_t size = i % 5 == 0 ? 40'000 : 2'000;
            const std::string path = "users/" + uid + "/share/" + std::to_string(c) + "/" + std::to_string(i);
            clients[std::size_t(c)]->send(
                FrameBuilder("write").id(std::uint64_t(i)).writes("writes", {{DatabasePath::parse(path), DatabaseValue(std::string(size, 'w'))}}).take());
        }
    // The other account's ping is sent after all 120 writes and is checked before any of their
    // answers is read.
    other.send(FrameBuilder("ping").id(1).take());
    EXPECT_EQ(other.next().child("op").toString(), "pong");
    for (int c = 0; c < kConnections; ++c) {
        SCOPED_TRACE(c);
        std::vector<std::int64_t> acks;
        for (int i = 1; i <= kWrites; ++i) {
            const DatabaseValue answer = clients[std::size_t(c)]->next();
            // A -1 stands for any answer that is not an ack, so a refusal shows at its place in
            // the list.
            acks.push_back(answer.child("op").toString() == "ack" ? answer.child("id").toInt() : -1);
        }
        std::vector<std::int64_t> expected(kWrites);
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(acks, expected);
    }
    // The last, large write of the last connection is stored in full.
    EXPECT_EQ(service->value("users/" + uid + "/share/3/30"), DatabaseValue(std::string(40'000, 'w')));
}

// A frame is refused with the same id whether it is read whole or is too large to be: keys are
// read with their escapes, and a frame naming "id" twice is refused with the first.
TEST_F(Protocol, AFramesIdIsTheSameWhateverItsSize)
{
    const std::string path = "users/" + uid + "/named";
    struct Case {
        const char* ids;
        DatabaseValue id;
        bool stored;  // read whole and under the bounds
    };
    const std::vector<Case> cases{
        {R"("\u0069d":31,)", DatabaseValue(31), true},
        {R"("i\u0064":32,)", DatabaseValue(32), true},
        {R"("id":33,"id":34,)", DatabaseValue(33), false},
        {R"("id":"x","id":35,)", DatabaseValue(), false},
    };
    // Each case is sent with three values: a small string, a map of 20,000 keys and a 3 MiB
    // string. Only the small one can be stored, and the id in the answer must not depend on which
    // value was sent.
    std::string manyValues = "{";
    for (int i = 0; i < 20000; ++i)
        manyValues += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    manyValues += "}";
    RawClient client(service->url());
    client.authenticate(token);
    for (const auto& c : cases) {
        for (const std::string& value : {std::string("\"small\""), manyValues, "\"" + std::string(3 << 20, 'x') + "\""}) {
            SCOPED_TRACE(std::string(c.ids) + " with a value of " + std::to_string(value.size()) + " bytes");
            client.send("{\"op\":\"write\"," + std::string(c.ids) + "\"writes\":[[\"" + path + "\"," + value + "]]}");
            const DatabaseValue answer = client.next();
            EXPECT_EQ(answer.child("id"), c.id);
            // size < 100 picks out the small string, the only value that is stored, and only under
            // a readable id.
            EXPECT_EQ(answer.child("op").toString(), c.stored && value.size() < 100 ? "ack" : "error");
            if (c.id.isNull() || !c.stored) {
                EXPECT_EQ(answer.child("code").toString(), "invalid_value");
            }
        }
    }
    // Only the small value was stored, by the two escaped-key cases.
    EXPECT_EQ(service->value(path), DatabaseValue("small"));
    EXPECT_FALSE(client.closed);
}

TEST_F(Protocol, AWriteWithoutAUsableIdIsRefusedAndChangesNothing)
{
    const std::string path = "users/" + uid + "/x";
    const std::string writes = "\"writes\":[[\"" + path + "\",1]]";
    const std::string counter = "\"path\":\"stats/export_count/srt\",\"value\":1";
    // The ids are missing, zero, too large for 64 bits, a string, negative or a fraction. Each is
    // refused as a value, and the connection stays open.
    const std::vector<std::string> frames{
        "{\"op\":\"write\"," + writes + "}",
        "{\"op\":\"write\",\"id\":0," + writes + "}",
        "{\"op\":\"write\",\"id\":18446744073709551616," + writes + "}",
        "{\"op\":\"write\",\"id\":\"7\"," + writes + "}",
        "{\"op\":\"write\",\"id\":-3," + writes + "}",
        "{\"op\":\"write\",\"id\":2.5," + writes + "}",
        "{\"op\":\"cas\",\"id\":0," + counter + "}",
        // Beyond a double: the frame cannot be read, but it is a value problem, not a broken line.
        "{\"op\":\"write\",\"id\":1e400," + writes + "}",
        "{\"op\":\"cas\",\"id\":1e400," + counter + "}",
        "{\"op\":\"write\",\"id\":9,\"writes\":[[\"" + path + "\",-1e400]]}",
    };
    RawClient client(service->url());
    client.authenticate(token);
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame);
        client.send(frame);
        DatabaseValue answer = client.next();
        EXPECT_EQ(answer.child("op").toString(), "error");
        EXPECT_EQ(answer.child("code").toString(), "invalid_value");
    }
    client.send(FrameBuilder("ping").id(1).take());
    EXPECT_EQ(client.next().child("op").toString(), "pong");
    EXPECT_FALSE(client.closed);
    // Neither the writes under users nor the compare-and-set on the counter was applied.
    EXPECT_TRUE(service->value("users").isNull());
    EXPECT_TRUE(service->value("stats").isNull());
}

TEST_F(Protocol, APingIsAnsweredWithItsIdAsSent)
{
    RawClient client(service->url());
    client.authenticate(token);
    // A ping's id is echoed whatever it is: encodeValue of the answer's id must give back the text
    // sent, so neither the largest signed 64-bit value nor 2.5 is rounded or retyped.
    for (const std::string id : {"-5", "\"x\"", "2.5", "9223372036854775807", "null"}) {
        client.send("{\"op\":\"ping\",\"id\":" + id + "}");
        const DatabaseValue answer = client.next();
        EXPECT_EQ(answer.child("op").toString(), "pong") << id;
        EXPECT_EQ(encodeValue(answer.child("id")), id);
    }
}

TEST_F(Protocol, TheServiceOutlivesMutatedFrames)
{
    const std::string mine = "users/" + uid + "/notes";
    const std::vector<std::string> seeds{
        FrameBuilder("write").id(1).writes("writes", {{DatabasePath::parse(mine), DatabaseValue::object({{"c", 1.5}})}}).take(),
        FrameBuilder("cas").id(2).text("path", "stats/export_count/srt").value("expected", DatabaseValue()).value("value", 1).take(),
        FrameBuilder("listen").id(3).text("path", mine).take(),
        FrameBuilder("ondisconnect").id(4).writes("writes", {{DatabasePath::parse(mine + "/x"), nullptr}}).take(),
    };
    // A fixed seed makes the 300 mutations the same on every run.
    std::mt19937 random(7);
    auto client = std::make_unique<RawClient>(service->url());
    client->authenticate(token);
    for (int i = 0; i < 300; ++i) {
        std::string text = seeds[random() % seeds.size()];
        for (int n = 0, count = 1 + int(random() % 3); n < count; ++n)
            text[random() % text.size()] = "{}[]\",:0123456789/.a"[random() % 21];
        client->send(text);
        client->send(FrameBuilder("ping").id(1).take());
        // A ping follows each mutated frame. A pong shows the connection lived; a close, or no
        // pong before the deadline, brings a fresh signed-in connection.
        if (!client->waitUntil([&] { return client->closed || (!client->frames.empty() && client->frames.back().child("op").toString() == "pong"); })
            || client->closed) {
            client = std::make_unique<RawClient>(service->url());
            client->authenticate(token);
        }
        // Cleared each round, so the pong looked for is the one sent in this round.
        client->frames.clear();
        client->read = 0;
    }
    // Whatever the mutated frames did, only users and stats appear at the top, and users holds at
    // most the account's own record.
    for (const DatabaseValue root = service->value(""); auto entry : root.children())
        EXPECT_TRUE(entry.key == "users" || entry.key == "stats") << entry.key;
    EXPECT_TRUE(service->value("users").childCount() <= 1);
}

TEST_F(Protocol, NothingAfterABrokenFrameIsApplied)
{
    RawClient client(service->url());
    client.authenticate(token);
    // Both frames leave in one go: the write after the broken frame must not be applied.
    client.send("{\"op\":\"explode\"}");
    client.send(FrameBuilder("write").id(1).writes("writes", {{DatabasePath::parse("users/" + uid + "/x"), 1}}).take());
    EXPECT_TRUE(client.waitUntil([&] { return client.closed; }));
    EXPECT_EQ(client.next().child("code").toString(), "protocol");
    // No frame came after the protocol error: the write was neither acknowledged nor refused.
    EXPECT_EQ(client.frames.size(), client.read);
    EXPECT_TRUE(service->value("users").isNull());
}

TEST_F(Protocol, AFrameOverSixteenMebibytesClosesTheConnectionAndStoresNothing)
{
    RawClient client(service->url());
    client.authenticate(token);
    QString frame = QString::fromLatin1("{\"op\":\"write\",\"id\":1,\"writes\":[[\"users/" + uid + "/big\",\"");
    // kMaxFrameBytes of text plus the frame around it puts the frame past that bound by a few
    // dozen bytes. Unlike the 2 MiB refusal, this one ends the connection.
    frame += QString(static_cast<qsizetype>(kMaxFrameBytes), QLatin1Char('x'));
    frame += QLatin1String("\"]]}");
    // Sent on the socket directly as a QString, without send's conversion from std::string.
    client.socket.sendTextMessage(frame);
    EXPECT_TRUE(client.waitUntil([&] { return client.closed; }));
    EXPECT_TRUE(service->value("users").isNull());
}

TEST_F(Protocol, AWriteSentTwiceUnderOneIdentifierIsAppliedOnce)
{
    auto counter = DatabasePath::parse("stats/export_count/srt");
    // A compare-and-set that expects nothing. Run a second time it would find 1 and fail, so a
    // second ack shows the first result was given again.
    std::string frame = FrameBuilder("cas").id(4).text("path", counter.toString()).value("expected", DatabaseValue())
                            .value("value", 1).take();
    {
        RawClient client(service->url());
        client.authenticate(token);
        client.send(frame);
        EXPECT_EQ(client.next().child("op").toString(), "ack");
    }
    // The same client session after a reconnection, its answer lost with the old connection.
    RawClient again(service->url());
    // authenticate signs in under the same client name, raw, which makes this the same client
    // session to the service.
    again.authenticate(token);
    again.send(frame);
    EXPECT_EQ(again.next().child("op").toString(), "ack");
    // Set once: the repeat changed nothing.
    EXPECT_EQ(service->value("stats/export_count/srt"), DatabaseValue(1));
}

// A write with conditions is judged and applied in one step: all of it where every condition
// holds, none of it otherwise (answered with what was found at each condition's path); a repeat
// of one applied is answered as applied; a condition may name only what the account may read.
TEST_F(Protocol, AConditionalWriteIsAppliedWholeOrAnsweredWithWhatWasFound)
{
    const std::string mine = "users/" + uid + "/words/";
    const DatabasePath w1 = DatabasePath::parse(mine + "w1");
    const DatabasePath w2 = DatabasePath::parse(mine + "w2");
    const DatabaseValue own = DatabaseValue::object({{"name", "Own"}});
    // Put straight into the store, so w1 holds {name: Own} before the client's first conditional
    // write.
    service->serviceWrite(w1.toString(), own);
    auto conditional = [&](std::uint64_t id, std::vector<DatabaseWrite> conditions) {
        return FrameBuilder("write").id(id)
            .writes("writes", {{w1.child(DatabasePath::parse("deleted")), DatabaseValue(true)},
                               {w2.child(DatabasePath::parse("name")), DatabaseValue("alfaa")}})
            .writes("conditions", conditions).take();
    };
    RawClient client(service->url());
    client.authenticate(token);

    // The first condition is false, since w1 holds Own rather than On. Nothing is written, and
    // found lists what each condition's path holds, in the order the conditions were given.
    client.send(conditional(1, {{w1, DatabaseValue::object({{"name", "On"}})}, {w2, DatabaseValue()}}));
    DatabaseValue answer = client.next();
    EXPECT_EQ(answer.child("op").toString(), "conflict");
    EXPECT_EQ(answer.child("id").toInt(), 1);
    const auto found = frameWrites(answer, "found");
    ASSERT_TRUE(found && found->size() == 2);
    EXPECT_EQ((*found)[0].path, w1);
    EXPECT_EQ((*found)[0].value, own);
    EXPECT_EQ((*found)[1].path, w2);
    EXPECT_TRUE((*found)[1].value.isNull());
    EXPECT_EQ(service->value(w1.toString()), own);
    EXPECT_TRUE(service->value(w2.toString()).isNull());

    // Both conditions hold now, so both writes go in together.
    client.send(conditional(2, {{w1, own}, {w2, DatabaseValue()}}));
    EXPECT_EQ(client.next().child("op").toString(), "ack");
    EXPECT_TRUE(service->value(w1.toString() + "/deleted").toBool());
    EXPECT_EQ(service->value(w2.toString() + "/name"), DatabaseValue("alfaa"));
    // The same write again under its id, as after a lost answer: applied once, answered as applied.
    client.send(conditional(2, {{w1, own}, {w2, DatabaseValue()}}));
    // By now w1 has "deleted" and no longer equals own; judged afresh the conditions would fail,
    // yet the repeat of id 2 is answered ack.
    EXPECT_EQ(client.next().child("op").toString(), "ack");

    // A condition on another account's path is refused, even one that only expects nothing there.
    client.send(conditional(3, {{DatabasePath::parse("users/someone-else/words/w1"), DatabaseValue()}}));
    answer = client.next();
    EXPECT_EQ(answer.child("op").toString(), "error");
    EXPECT_EQ(answer.child("code").toString(), "permission_denied");
    // Conditions are given as a number instead of write pairs. The null write to w2 in the same
    // frame is not applied, as the name below shows.
    client.send(FrameBuilder("write").id(4).writes("writes", {{w2, DatabaseValue()}}).value("conditions", 5).take());
    answer = client.next();
    EXPECT_EQ(answer.child("code").toString(), "invalid_value");
    EXPECT_EQ(service->value(w2.toString() + "/name"), DatabaseValue("alfaa"));
}

TEST_F(Protocol, ACommitThatFailsRefusesItsWritesAndAnswersListensFromTheStoredTree)
{
    const DatabasePath mine = DatabasePath::parse("users/" + uid + "/note");
    auto write = [&](std::uint64_t id, const char* value) {
        return FrameBuilder("write").id(id).writes("writes", {{mine, DatabaseValue(value)}}).take();
    };
    RawClient client(service->url());
    client.authenticate(token);
    client.send(write(1, "kept"));
    ASSERT_EQ(client.next().child("op").toString(), "ack");

    // diskFull makes the fixture's store fail its commits from here on.
    diskFull = true;
    // Sent together, handled in one turn: what the write changed is gone when the listen,
    // the compare-and-set that saw it, and the ping are answered.
    const std::int64_t listenId = (std::int64_t{1} << 62) + 1;
    client.send(write(2, "lost"));
    // listenId needs more than 53 bits, so a double cannot hold it exactly; keying the answers by
    // it checks that the id comes back whole.
    client.send(FrameBuilder("listen").value("id", DatabaseValue(listenId)).text("path", mine.toString()).take());
    // Its expected value is the one write 2 put in the tree, so it matches in that turn. Its own
    // change fails with the same commit, and it too is answered storage_failed.
    client.send(FrameBuilder("cas").id(3).text("path", mine.toString()).value("expected", DatabaseValue("lost"))
                    .value("value", DatabaseValue("other")).take());
    client.send(FrameBuilder("ping").id(4).take());
    // Answers are gathered by id, so the test does not depend on their order.
    std::map<std::int64_t, DatabaseValue> answers;
    while (answers.size() < 4) {
        DatabaseValue frame = client.next();
        ASSERT_FALSE(frame.isNull()) << "the connection closed or fell silent";
        answers[frame.child("id").toInt()] = frame;
    }
    for (std::int64_t id : {2, 3}) {
        EXPECT_EQ(answers[id].child("op").toString(), "error");
        EXPECT_EQ(answers[id].child("code").toString(), "storage_failed");
        EXPECT_NE(answers[id].child("message").toString().find("the service could not store the write"), std::string::npos);
    }
    // The listen sees the stored value, kept, and not the lost one.
    EXPECT_EQ(answers[listenId].child("op").toString(), "value");
    EXPECT_EQ(answers[listenId].child("value"), DatabaseValue("kept"));
    EXPECT_EQ(answers[4].child("op").toString(), "pong");
    EXPECT_EQ(service->value(mine.toString()), DatabaseValue("kept"));

    diskFull = false;
    client.send(write(5, "stored"));
    EXPECT_EQ(client.next().child("op").toString(), "ack");
    // The listen answered from the stored tree still hears changes.
    service->serviceWrite(mine.toString(), DatabaseValue("by the service"));
    // The service's own write reaches the listen that was set up during the failed turn.
    EXPECT_EQ(client.next().child("op").toString(), "change");
    EXPECT_FALSE(client.closed);
    // Restarted from disk, the store holds the service's write.
    stopService();
    startService();
    EXPECT_EQ(service->value(mine.toString()), DatabaseValue("by the service"));
}

TEST_F(Protocol, AConnectionEndedInTheTurnOfItsWriteHearsOfTheWriteOnlyAfterTheCommit)
{
    const std::string otherToken = service->signUp("other@example.com");
    const DatabasePath mine = DatabasePath::parse("users/" + uid + "/note");
    struct Case {
        const char* what;
        std::string ender;  // handled in the same turn as the write, it ends the connection
        const char* code;
    };
    const std::vector<Case> cases{
        {"a frame that is not JSON", "{", "protocol"},
        {"a sign-in as another account", FrameBuilder("auth").text("token", otherToken).text("client", "raw").take(), "protocol"},
        {"an unknown operation", FrameBuilder("shout").id(7).take(), "protocol"},
    };
    // Numbered across every case, so each write is new to the service under the shared client name
    // raw.
    std::uint64_t id = 0;
    for (const Case& c : cases) {
        for (bool full : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (full ? ", the disk full" : ", room on the disk"));
            diskFull = full;
            RawClient client(service->url());
            client.authenticate(token);
            const std::string value = "note " + std::to_string(++id);
            client.send(FrameBuilder("write").id(id).writes("writes", {{mine, DatabaseValue(value)}}).take());
            // Sent right after the write; each ender ends the connection with a protocol error.
            client.send(c.ender);
            ASSERT_TRUE(client.waitUntil([&] { return client.closed; }));
            // frames[0] is ready from authenticate, [1] is the write's answer and [2] is the error
            // that ends the connection, so the write is answered before the end.
            ASSERT_EQ(client.frames.size(), 3u) << "ready, the write's answer and the reason of the end";
            const DatabaseValue& answer = client.frames[1];
            EXPECT_EQ(answer.child("id").toInt(), static_cast<std::int64_t>(id));
            EXPECT_EQ(answer.child("op").toString(), full ? "error" : "ack");
            if (full) {
                EXPECT_EQ(answer.child("code").toString(), "storage_failed");
            }
            EXPECT_EQ(client.frames[2].child("code").toString(), c.code);
            // The value is stored exactly when the disk had room.
            EXPECT_EQ(service->value(mine.toString()) == DatabaseValue(value), !full);
        }
    }
}

// A connection that ends while the disk is full has its presence entries' removal refused with
// the commit: the service makes it again once the store has room, without a client's write to
// carry it, and clears the entries no open connection holds. An entry a connection open now
// will remove itself stays, as does that connection's own.
TEST_F(Protocol, PresenceOfConnectionsThatEndedOnAFullDiskGoesOnceTheStoreHasRoom)
{
    service->serviceWrite("files/F1/owner", DatabaseValue(uid));
    const std::string online = "users_online/" + uid + "/";
    const std::string editors = "files/F1/users_online/" + uid + "/";
    // Each client's writes numbered apart: the service applies a numbered write of one client once.
    auto present = [&](RawClient& client, std::uint64_t id, const std::vector<std::string>& paths) {
        // Each path gets an on-disconnect removal first, then the write of SYS, with the ids id
        // and id + 1; the ids advance by two per path.
        for (const auto& path : paths) {
            client.send(FrameBuilder("ondisconnect").id(id).writes("writes", {{DatabasePath::parse(path), nullptr}}).take());
            client.send(FrameBuilder("write").id(id + 1).writes("writes", {{DatabasePath::parse(path), "SYS"}}).take());
            id += 2;
        }
    };
    // The number of sessions, read on the server's own thread through run.
    auto sessions = [&] {
        std::size_t count = 0;
        service->run([&](HubServer& server) { count = server.sessionCount(); });
        return count;
    };
    auto gone = std::make_unique<RawClient>(service->url());
    gone->authenticate(token);
    // Each client numbers from its own block of ten. gone holds an entry in both lists, lineLost
    // one in the file's list, and staying one in each.
    present(*gone, 1, {online + "-Ngone", editors + "-Ngone"});
    auto lineLost = std::make_unique<RawClient>(service->url());
    lineLost->authenticate(token);
    present(*lineLost, 11, {editors + "-Nagain"});
    RawClient staying(service->url());
    staying.authenticate(token);
    present(staying, 21, {online + "-Nstaying", editors + "-Nstaying"});
    // Three entries in the file's list, from gone, lineLost and staying, show that each client's
    // last write landed.
    ASSERT_TRUE(staying.waitUntil([&] { return service->value("files/F1/users_online/" + uid).childCount() == 3; }));
    // An entry whose connection is gone without its removal, as a crash of the service leaves one.
    service->serviceWrite(editors + "-Norphan", DatabaseValue("SYS"));

    diskFull = true;
    // Their on-disconnect removals go to a commit that fails.
    gone.reset();
    lineLost.reset();
    // Waits until the service has dropped both sessions before the next client comes.
    ASSERT_TRUE(staying.waitUntil([&] { return sessions() == 1; }));
    // The line-lost client comes back on a new connection and asks for its entry's removal again
    // before it writes it again; its write is refused while the disk is full.
    RawClient again(service->url());
    again.authenticate(token);
    present(again, 31, {editors + "-Nagain"});
    // Two answers, the removal's and the refused write's, so both were handled before the checks
    // below.
    for (int answers = 0; answers < 2; ++answers)
        again.next();
    // The orphan is left out here: the sweep after the refused commit may already have taken it
    // out of the tree the service shows, on its way to the store.
    for (const auto& path : {online + "-Ngone", editors + "-Ngone", editors + "-Nagain"})
        EXPECT_FALSE(service->value(path).isNull()) << path;

    diskFull = false;
    // No client writes after the disk has room again; the retried removals must come by
    // themselves.
    EXPECT_TRUE(staying.waitUntil([&] { return service->value(online + "-Ngone").isNull() && service->value(editors + "-Ngone").isNull(); }));
    EXPECT_TRUE(staying.waitUntil([&] { return service->value(editors + "-Norphan").isNull(); }));
    // -Nagain stays although lineLost is gone, because again, open now, has asked for its removal.
    for (const auto& path : {online + "-Nstaying", editors + "-Nstaying", editors + "-Nagain"})
        EXPECT_FALSE(service->value(path).isNull()) << path;

    // The entry the new connection holds goes with that connection.
    again.socket.close();
    EXPECT_TRUE(staying.waitUntil([&] { return service->value(editors + "-Nagain").isNull(); }));
}

TEST_F(Protocol, ListenersHearOnlyChangesAtOrBelowTheirPaths)
{
    service->serviceWrite("files/F1", DatabaseValue::object({{"owner", uid}, {"name", "a"}, {"status", 10}}));
    RawClient client(service->url());
    client.authenticate(token);
    client.send(FrameBuilder("listen").id(1LL << 62).text("path", "files/F1/name").take());
    DatabaseValue first = client.next();
    EXPECT_EQ(first.child("op").toString(), "value");
    EXPECT_EQ(first.child("value"), DatabaseValue("a"));
    // This touches only status, so the listen on name hears nothing of it; the next frame is the
    // one from the replacement below.
    service->serviceWrite("files/F1/status", 20);
    service->serviceWrite("files/F1", DatabaseValue::object({{"owner", uid}, {"name", "b"}, {"status", 30}}));
    DatabaseValue change = client.next();
    EXPECT_EQ(change.child("op").toString(), "change");
    // The record was replaced whole; this client hears only the name it listens to.
    EXPECT_EQ(change.child("writes"), DatabaseValue::object({{"0", DatabaseValue::object({{"0", "files/F1/name"}, {"1", "b"}})}}));
}

TEST_F(Protocol, ASilentClientIsDroppedAndItsOnDisconnectWritesMade)
{
    // Stopped and started so that the shorter ping timings take effect.
    stopService();
    pingInterval = 0.05;
    pingTimeout = 0.3;
    startService();
    std::string path = "users_online/" + uid + "/-Nsilent";
    {
        RawClient client(service->url());
        client.authenticate(token);
        client.send(FrameBuilder("ondisconnect").id(1).writes("writes", {{DatabasePath::parse(path), nullptr}}).take());
        client.send(FrameBuilder("write").id(2).writes("writes", {{DatabasePath::parse(path), "Mac App"}}).take());
        EXPECT_EQ(client.next().child("op").toString(), "ack");
        EXPECT_EQ(client.next().child("op").toString(), "ack");
        // From here the client's thread runs no events: it answers no ping, yet its socket stays open.
        QElapsedTimer timer;
        timer.start();
        // Sleeping rather than calling waitUntil keeps the test's event loop still; the service is
        // watched only through value, from outside the client.
        while (!service->value(path).isNull() && timer.elapsed() < kDeadline * 1000)
            QThread::msleep(20);
        EXPECT_TRUE(service->value(path).isNull());
        EXPECT_LT(timer.elapsed(), 10'000);
    }
}

TEST_F(Protocol, OnDisconnectWritesAreCheckedAgainWhenTheyAreMade)
{
    std::string otherUid;
    // signUp can also hand back the new account's uid through the pointer.
    const std::string other = service->signUp("other@example.com", &otherUid);
    const std::string online = "users_online/" + uid + "/-Nmine";
    auto write = [](RawClient& client, std::uint64_t id, const char* op, const std::string& path, const DatabaseValue& value) {
        client.send(FrameBuilder(op).id(id).writes("writes", {{DatabasePath::parse(path), value}}).take());
        return client.next().child("op").toString();
    };
    {
        RawClient client(service->url());
        client.authenticate(token);
        // Each allowed now: the record is new, the counter absent, the entry the account's own.
        ASSERT_EQ(write(client, 1, "ondisconnect", "files/FX", DatabaseValue::object({{"owner", uid}})), "ack");
        // The counter is absent when this is registered. By the time it runs, the other account
        // has set the counter to 2, and it stays 2.
        ASSERT_EQ(write(client, 2, "ondisconnect", "stats/export_count/srt", 1), "ack");
        ASSERT_EQ(write(client, 3, "ondisconnect", online, nullptr), "ack");
        ASSERT_EQ(write(client, 4, "write", online, "Mac App"), "ack");

        RawClient owner(service->url());
        owner.authenticate(other);
        // The other account takes over files/FX, so the client's pending write of the record as
        // its own no longer passes when it runs.
        ASSERT_EQ(write(owner, 1, "write", "files/FX", DatabaseValue::object({{"owner", otherUid}, {"name", "theirs"}})), "ack");
        ASSERT_EQ(write(owner, 2, "write", "transcripts/FX/words/w1", DatabaseValue::object({{"name", "secret"}})), "ack");
        ASSERT_EQ(write(owner, 3, "write", "stats/export_count/srt", 1), "ack");
        ASSERT_EQ(write(owner, 4, "write", "stats/export_count/srt", 2), "ack");
    }
    // The online entry's removal shows that the client's on-disconnect writes were carried out
    // after it closed at the end of the block above.
    ASSERT_TRUE(waitFor([&] { return service->value(online).isNull(); }));
    EXPECT_EQ(service->value("files/FX/owner"), DatabaseValue(otherUid));
    EXPECT_EQ(service->value("files/FX/name"), DatabaseValue("theirs"));
    EXPECT_EQ(service->value("stats/export_count/srt"), DatabaseValue(2));
}

// The uid in a sign-up's answer; empty when it has none.
std::string uidOf(const std::string& answer)
{
    // The uid starts seven characters past the match; if no closing quote follows, the rest of the
    // answer is returned.
    const std::size_t at = answer.find("\"uid\":\"");
    return at == std::string::npos ? std::string() : answer.substr(at + 7, answer.find('"', at + 7) - at - 7);
}

TEST_F(Protocol, AMailboxIsOneAccountHoweverItsAddressIsWritten)
{
    const quint16 port = service->port();
    auto signUp = [&](const std::string& email) {
        return http(port, "POST", "/auth/sign-up", R"({"email":")" + email + R"(","password":"long enough"})");
    };
    struct Case {
        const char* made;
        std::vector<const char*> same;       // other spellings of the same mailbox
        std::vector<const char*> different;  // near spellings of other mailboxes
    };
    // Each case signs up made. Every spelling in same must then be that account, and every one in
    // different must be another mailbox with no account.
    const Case cases[] = {
        // A domain ends in a full stop of any script: plain, ideographic, fullwidth, halfwidth.
        {"ann@example.com",
         {"ann@example.com.", "Ann@Example.COM.", "ann@example.com\u3002", "ANN@example.com\uFF0E", "ann@example.com\uFF61",
          "ann@\uFF45xample.com"},
         {"anna@example.com", "ann@example.co", "ann@example.com\u3002x"}},
        {"bo@example.org.", {"bo@example.org", "BO@EXAMPLE.ORG"}, {"b.o@example.org"}},
        {"cy@bücher.example", {"cy@xn--bcher-kva.example", "cy@XN--BCHER-KVA.example.", "cy@BÜCHER.example。"},
         {"cy@bucher.example"}},
        // The local part in one case-folded form, composed or not, the angstrom sign being its letter.
        {"\u00C5nn@example.net", {"\u00E5nn@example.net", "A\u030Ann@example.net", "a\u030AnN@example.net", "\u212Bnn@example.net"},
         {"ann@example.net", "\u00E1nn@example.net"}},
        {"stra\u00DFe@example.de", {"STRASSE@example.de", "Strasse@example.de"}, {"strase@example.de"}},
        {"\u03A3\u03BF\u03C6\u03AF\u03B1@example.gr", {"\u03C3\u03BF\u03C6\u03AF\u03B1@example.gr", "\u03A3\u039F\u03A6\u038A\u0391@example.gr"},
         {"\u03C3\u03BF\u03C6\u03B9\u03B1@example.gr"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made);
        const std::string made = signUp(c.made);
        ASSERT_EQ(made.substr(0, 4), "200 ") << made;
        for (const char* same : c.same) {
            SCOPED_TRACE(same);
            const std::string again = signUp(same);
            // A sign-up under another spelling gets the code that a second sign-up of the same
            // address gets in AccountsOverHttp.
            EXPECT_NE(again.find(R"("code":17007)"), std::string::npos) << again;
            const std::string signedIn =
                http(port, "POST", "/auth/sign-in", R"({"email":")" + std::string(same) + R"(","password":"long enough"})");
            EXPECT_EQ(uidOf(signedIn), uidOf(made)) << signedIn;
            // Percent-encoded for the query, with non-ASCII characters as their UTF-8 bytes.
            const std::string exists = QUrl::toPercentEncoding(QString::fromUtf8(same)).toStdString();
            EXPECT_EQ(http(port, "GET", "/check-existing-user?email=" + exists), R"(200 {"banned_domain":false,"user_exists":true})");
        }
        for (const char* different : c.different) {
            SCOPED_TRACE(different);
            const std::string signedIn =
                http(port, "POST", "/auth/sign-in", R"({"email":")" + std::string(different) + R"(","password":"long enough"})");
            // This is the code an unknown address gets in the reset test: a near spelling finds no
            // account.
            EXPECT_NE(signedIn.find(R"("code":17011)"), std::string::npos) << signedIn;
        }
    }
    // Kept without the final dot.
    EXPECT_NE(http(port, "POST", "/auth/sign-in", R"({"email":"bo@example.org","password":"long enough"})")
                  .find("\"email\":\"bo@example.org\""),
              std::string::npos);
}

TEST_F(Protocol, AccountsOverHttp)
{
    quint16 port = service->port();
    std::string signedUp = http(port, "POST", "/auth/sign-up", R"({"email":"New+One@Example.com","password":"long enough"})");
    ASSERT_EQ(signedUp.substr(0, 4), "200 ") << signedUp;
    EXPECT_NE(signedUp.find("\"email\":\"new+one@example.com\""), std::string::npos);
    // The new account is given its minutes by the service, not by the client.
    const std::string newUid = uidOf(signedUp);
    ASSERT_FALSE(newUid.empty());
    EXPECT_EQ(service->value("users/" + newUid + "/mins_bal").toInt(), HubServer::kUnlimitedAccountMinutes);

    EXPECT_EQ(http(port, "GET", "/check-existing-user?email=new%2Bone%40example.com"),
              R"(200 {"banned_domain":false,"user_exists":true})");
    EXPECT_EQ(http(port, "GET", "/check-existing-user?email=newone%40example.com"),
              R"(200 {"banned_domain":false,"user_exists":false})");
    EXPECT_NE(http(port, "POST", "/auth/sign-in", R"({"email":"new+one@example.com","password":"wrong"})")
                  .find(R"("code":17009)"), std::string::npos);
    EXPECT_NE(http(port, "POST", "/auth/sign-up", R"({"email":"new+one@example.com","password":"long enough"})")
                  .find(R"("code":17007)"), std::string::npos);
    EXPECT_EQ(http(port, "POST", "/auth/password-reset", R"({"email":"new+one@example.com"})"), "200 {}");
    // 404 is returned for a route that does not exist, and 405 for a known route with the wrong
    // method.
    EXPECT_EQ(http(port, "GET", "/nowhere").substr(0, 4), "404 ");
    EXPECT_EQ(http(port, "GET", "/auth/sign-in").substr(0, 4), "405 ");

    // A refreshed token replaces the old one, which no longer signs in.
    std::string refreshed = http(port, "POST", "/auth/refresh", "{\"token\":\"" + token + "\"}");
    ASSERT_EQ(refreshed.substr(0, 4), "200 ") << refreshed;
    // The old token is refused on a new connection, which is then closed.
    RawClient stale(service->url());
    stale.send(FrameBuilder("auth").text("token", token).take());
    EXPECT_EQ(stale.next().child("code").toString(), "unauthenticated");
    EXPECT_TRUE(stale.waitUntil([&] { return stale.closed; }));
}

TEST_F(Protocol, RepeatedWrongPasswordsMustWait)
{
    const quint16 port = service->port();
    auto signIn = [&](const std::string& email, const std::string& password) {
        return http(port, "POST", "/auth/sign-in", "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}");
    };
    service->signUp("second@example.com");
    // Each of the free failures is answered 17009, the wrong-password code AccountsOverHttp shows.
    for (int i = 0; i < SignInThrottle::kFreeAccountFailures; ++i)
        EXPECT_NE(signIn("editor@example.com", "wrong").find("17009"), std::string::npos);
    // The next wrong password is still heard; from then on even the right one waits.
    EXPECT_NE(signIn("Editor@example.com", "wrong").find("17009"), std::string::npos);
    // The right password comes after kFreeAccountFailures + 1 failures. The one with the address
    // in another case counts for the same account. The first wait is one second.
    std::string waiting = signIn("editor@example.com", "secret-password");
    EXPECT_NE(waiting.find("17010"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("Try again in 1 second."), std::string::npos) << waiting;
    // Another account from the same address is not held up.
    EXPECT_EQ(signIn("second@example.com", "secret-password").substr(0, 4), "200 ");
}

TEST_F(Protocol, ConnectionsEndWithTheirTokenUnlessRenewedInTime)
{
    stopService();
    pingInterval = 0.05;
    // Shortened so that the grace for a replaced token ends within the test.
    renewGrace = 0.2;
    startService();
    const quint16 port = service->port();
    {
        RawClient client(service->url());
        client.authenticate(token);
        // Signing out over HTTP ends the connection that is already signed in with that token.
        EXPECT_EQ(http(port, "POST", "/auth/sign-out", "{\"token\":\"" + token + "\"}"), "200 {}");
        EXPECT_EQ(client.next().child("code").toString(), "unauthenticated");
        EXPECT_TRUE(client.waitUntil([&] { return client.closed; }));
    }
    // A new account, as the fixture's token was signed out.
    token = service->signUp("renewing@example.com");
    RawClient renewing(service->url());
    renewing.authenticate(token);
    RawClient stale(service->url());
    stale.authenticate(token);
    std::string answer = http(port, "POST", "/auth/refresh", "{\"token\":\"" + token + "\"}");
    ASSERT_EQ(answer.substr(0, 4), "200 ") << answer;
    // The 64-character token after "token":", whose match is nine characters long.
    const std::string fresh = answer.substr(answer.find("\"token\":\"") + 9, 64);
    // renewing signs in again on its open connection with the fresh token, while stale stays on
    // the replaced one.
    renewing.send(FrameBuilder("auth").text("token", fresh).take());
    EXPECT_EQ(renewing.next().child("op").toString(), "ready");
    // The connection left on the replaced token is closed once its grace is over.
    EXPECT_EQ(stale.next().child("code").toString(), "unauthenticated");
    EXPECT_TRUE(stale.waitUntil([&] { return stale.closed; }));
    renewing.send(FrameBuilder("ping").id(1).take());
    EXPECT_EQ(renewing.next().child("op").toString(), "pong");
    EXPECT_FALSE(renewing.closed);
}

TEST_F(Protocol, AConnectionEndsWithItsTokensHourUnlessTheTokenIsRenewed)
{
    stopService();
    pingInterval = 0.05;
    std::atomic<std::int64_t> ahead{0};
    // The service reads the real time moved on by ahead. It is atomic because the service's thread
    // reads it while the test sets it.
    clock = [&ahead] { return QDateTime::currentMSecsSinceEpoch() + ahead.load(); };
    startService();
    const quint16 port = service->port();
    const std::string first = service->signUp("hour@example.com");
    const std::string signedIn = http(port, "POST", "/auth/sign-in", R"({"email":"hour@example.com","password":"secret-password"})");
    // A second token for the same account, signed in at about the same moment as the first.
    const std::string second = signedIn.substr(signedIn.find("\"token\":\"") + 9, 64);
    RawClient expiring(service->url());
    expiring.authenticate(first);
    RawClient renewing(service->url());
    renewing.authenticate(second);

    // Three quarters of an hour on, the client renews its token on the same connection.
    ahead = 45 * 60'000;
    // Refreshed while the token is still inside its hour.
    const std::string renewed = http(port, "POST", "/auth/refresh", "{\"token\":\"" + second + "\"}");
    ASSERT_EQ(renewed.substr(0, 4), "200 ") << renewed;
    renewing.send(FrameBuilder("auth").text("token", renewed.substr(renewed.find("\"token\":\"") + 9, 64)).take());
    EXPECT_EQ(renewing.next().child("op").toString(), "ready");

    // Sixty-one minutes on, the first token's hour is over, and its connection is ended without
    // any client frame to prompt it.
    ahead = 61 * 60'000;
    EXPECT_EQ(expiring.next().child("code").toString(), "unauthenticated");
    EXPECT_TRUE(expiring.waitUntil([&] { return expiring.closed; }));
    renewing.send(FrameBuilder("ping").id(1).take());
    EXPECT_EQ(renewing.next().child("op").toString(), "pong");
    EXPECT_FALSE(renewing.closed);
}

TEST_F(Protocol, PasswordResetsAreLimitedPerAccountAndAddressAndKeptAFewPerAccount)
{
    const quint16 port = service->port();
    auto reset = [&](const std::string& email) {
        return http(port, "POST", "/auth/password-reset", "{\"email\":\"" + email + "\"}");
    };
    // The accounts file's size on disk, used to show that a further reset adds nothing to it.
    auto accountsFileSize = [&] { return std::filesystem::file_size(folder.path().toStdString() + "/accounts/accounts.json"); };
    struct Case {
        const char* name;
        std::string email;
        const char* answer;  // what the answer holds
    };
    // Three requests for the account, one with the address in another case. The unknown and the
    // malformed addresses get codes of their own.
    const Case cases[] = {
        {"the account", "editor@example.com", "200 {}"},
        {"unknown", "nobody@example.com", "17011"},
        {"malformed", "not an address", "17008"},
        {"the account again", "Editor@example.com", "200 {}"},
        {"the account a third time", "editor@example.com", "200 {}"},
    };
    for (const Case& c : cases)
        EXPECT_NE(reset(c.email).find(c.answer), std::string::npos) << c.name;
    // At most a few pending resets per account, however often it is asked for: a further request
    // is answered (the latest link is mailed again) and keeps nothing more.
    const std::uintmax_t size = accountsFileSize();
    // Past the free requests, the account must wait.
    EXPECT_EQ(reset("editor@example.com"), "200 {}");
    // The fifth request for the account must wait a second.
    const std::string waiting = reset("editor@example.com");
    EXPECT_NE(waiting.find("17010"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("Try again in 1 second."), std::string::npos) << waiting;
    // As must the address asking for one account after another.
    std::string last;
    // Twenty different addresses come from the same client; by the last one, the client itself
    // must wait, whatever account it names.
    for (int i = 0; i < 20; ++i)
        last = reset("someone" + std::to_string(i) + "@example.com");
    EXPECT_NE(last.find("17010"), std::string::npos) << last;
    EXPECT_EQ(accountsFileSize(), size);
    std::size_t pending = 0;
    service->run([&](HubServer& server) { pending = server.accounts().passwordResets().size(); });
    // Read on the server's thread: the account holds exactly the allowed number of pending resets.
    EXPECT_EQ(pending, AuthBackend::kMostPendingResets);
}

// An account given minutes it cannot use up is marked so for the client; one given a count is not.
TEST_F(Protocol, OnlyAnAccountGivenUnlimitedMinutesIsMarkedSo)
{
    // Each pass builds a service with its own newAccountMinutes and signs up a fresh address named
    // after the minutes.
    for (std::int64_t minutes : {HubServer::kUnlimitedAccountMinutes, std::int64_t{600}}) {
        stopService();
        HubServer::Options options = serviceOptions();
        options.newAccountMinutes = minutes;
        service = std::make_unique<RunningService>(options);
        const std::string uid = uidOf(http(service->port(), "POST", "/auth/sign-up",
                                           R"({"email":"m)" + std::to_string(minutes) + R"(@example.com","password":"long enough"})"));
        ASSERT_FALSE(uid.empty());
        EXPECT_EQ(service->value("users/" + uid + "/mins_bal").toInt(), minutes);
        // mins_unlimited is true only for the unlimited value and is absent otherwise, not false.
        EXPECT_EQ(service->value("users/" + uid + "/mins_unlimited"),
                  minutes == HubServer::kUnlimitedAccountMinutes ? DatabaseValue(true) : DatabaseValue());
    }
}

TEST_F(Protocol, OtherServicesMountTheirOwnRoutes)
{
    // The route is added on the server's thread through run, before any request uses it.
    service->run([](HubServer& server) {
        server.router().add("PUT", "/objects/upload", [](const HttpRequest& request) {
            return HttpResponse::json(200, "{\"bytes\":" + QByteArray::number(request.body.size()) + "}");
        });
    });
    // A 100,000-byte PUT body reaches the added handler whole.
    EXPECT_EQ(http(service->port(), "PUT", "/objects/upload", std::string(100'000, 'z')), R"(200 {"bytes":100000})");
}

}  // namespace
}  // namespace qv::hub::testing
