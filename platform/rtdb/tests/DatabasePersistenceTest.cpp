/*
 * Tests that the backend's store and the client's folder keep the tree, the cache and queued
 * writes across restarts, and how both sides act on damaged files, refused disk writes and several
 * accounts. Each test makes a backend in the folder's "server" subfolder and clients that keep
 * their files in its "client" subfolder, all sharing the fixture's queue. A test drains the queue
 * so that queued work has run, resets an object to end it, then opens a new one on the same folder
 * to check what came back. Steps expected to log errors run with a silent log sink, restored
 * afterwards.
 */
#include "RtdbTestSupport.h"

#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/tests/FullDisk.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace qv::testing {
namespace {

using qv::test::FullDisk;

// Gives each test one temporary folder, with a backend and clients whose files are found again by
// every later backend or client opened in that test.
class Persistence : public DatabaseFixture {
protected:
    // Each call opens a new backend on the same "server" folder, so one opened after an earlier
    // one is reset reads what that one stored. The clock lambda reads clockMs when it is called,
    // so a test that moves clockMs moves the backend's time.
    std::unique_ptr<DatabaseBackend> openBackend()
    {
        return std::make_unique<DatabaseBackend>(DatabaseBackend::Options{folder.path() / "server", [this] { return clockMs; }});
    }
    // Every client of a test shares the "client" folder, so a client reads the cache and queued
    // writes an earlier one left. With online false, writes stay queued until goOnline.
    std::unique_ptr<DatabaseClient> makeStoredClient(DatabaseBackend& server, bool online)
    {
        auto options = clientOptions();
        options.persistenceFolder = folder.path() / "client";
        options.startOnline = online;
        return std::make_unique<DatabaseClient>(server, queue, options);
    }

    TemporaryFolder folder;
};

TEST_F(Persistence, TheBackendKeepsItsTreeAcrossARestart)
{
    {
        auto server = openBackend();
        auto client = makeStoredClient(*server, true);
        queue.drain();
        // The server timestamp is filled in from the backend's clock, so the test expects clockMs
        // under "created" after the restart.
        client->reference("users/U1").updateChildValues({{"email", "a@b.example"}, {"created", DatabaseValue::serverTimestamp()}});
        client->reference("files/F1").setValue(DatabaseValue::object({{"name", "Interview"}, {"deleted", false}, {"ratio", 0.5}}));
        // Overwrites one child of the object set just before it; only "name" changes after the
        // restart.
        client->reference("files/F1/name").setValue("Interview 2");
        queue.drain();
        // Ends the client and drains its last queued work before the backend is destroyed at the
        // end of the scope.
        client.reset();
        queue.drain();
    }
    auto server = openBackend();
    EXPECT_EQ(server->value("users/U1"), DatabaseValue::object({{"email", "a@b.example"}, {"created", clockMs}}));
    EXPECT_EQ(server->value("files/F1"),
              DatabaseValue::object({{"name", "Interview 2"}, {"deleted", false}, {"ratio", 0.5}}));
}

// Writes queued on disk under one account (the program ended before the service answered) are
// never sent under the next account signed in on this computer: they wait aside for their own
// account's next sign-in here, and go out under it.
TEST_F(Persistence, QueuedWritesOnDiskGoOutOnlyUnderTheirOwnAccount)
{
    auto server = openBackend();
    {
        // Offline, the write cannot be sent, so it stays queued and is stored on disk under
        // account A when the client ends.
        auto client = makeStoredClient(*server, false);
        client->setAccount("A");
        client->reference("users/A/name").setValue("Ann");
        queue.drain();
        client.reset();
        queue.drain();
    }
    {
        auto client = makeStoredClient(*server, true);
        client->setAccount("B");
        queue.drain();
        EXPECT_TRUE(server->value("users/A/name").isNull());
        // Account B's client neither sends A's write nor shows it locally.
        EXPECT_TRUE(client->reference("users/A/name").shownValue().isNull());
        client->reference("users/B/name").setValue("Bo");
        queue.drain();
        EXPECT_EQ(server->value("users/B/name"), DatabaseValue("Bo"));
        client.reset();
        queue.drain();
    }
    EXPECT_TRUE(server->value("users/A/name").isNull());
    // A client with no account signed in does not send A's write either.
    auto client = makeStoredClient(*server, true);
    queue.drain();
    EXPECT_TRUE(server->value("users/A/name").isNull());
    client->setAccount("A");
    queue.drain();
    EXPECT_EQ(server->value("users/A/name"), DatabaseValue("Ann"));
}

// Another account's writes that cannot be set aside (a folder stands where their file goes, as a
// full disk would refuse it, whoever runs the test) stay queued and unsent, and the sign-in says
// why; a sign-out does not take them back, and a log-out leaves them on disk. The next start reads
// them under their own account still, a sign-in with room sets them aside, and their account's
// sign-in stores them.
TEST_F(Persistence, AnotherAccountsWritesThatCannotBeSetAsideStayQueuedAndAreSaid)
{
    auto server = openBackend();
    const std::filesystem::path saved = folder.path() / "client";
    {
        auto client = makeStoredClient(*server, false);
        client->setAccount("A");
        client->reference("users/A/name").setValue("Ann");
        queue.drain();
    }
    queue.drain();
    // A folder with the name of A's set-aside file, so setting A's writes aside cannot create that
    // file.
    std::filesystem::create_directories(saved / "pending-A.jsonl");
    {
        auto client = makeStoredClient(*server, true);
        queue.drain();
        auto previous = setLogSink([](LogLevel, std::string_view) {});
        // setAccount returns a non-empty reason when it cannot set the other account's writes
        // aside.
        EXPECT_FALSE(client->setAccount("B").empty());
        setLogSink(previous);
        client->reference("users/B/name").setValue("Bo");
        queue.drain();
        EXPECT_EQ(server->value("users/B/name"), DatabaseValue("Bo"));
        EXPECT_TRUE(server->value("users/A/name").isNull());
        // Offline, so the write to "age" stays queued and is the one dropQueuedWrites takes back;
        // B's sign-out follows.
        client->goOffline();
        client->reference("users/B/age").setValue(7);
        client->dropQueuedWrites({DatabaseErrorCode::SignedOff, "signed out"});
        client->setAccount("");
        client->goOnline();
        queue.drain();
        EXPECT_TRUE(server->value("users/A/name").isNull());
        // "age" never reaches the service, since it was dropped before the client went back
        // online.
        EXPECT_TRUE(server->value("users/B/age").isNull());
    }
    queue.drain();
    // B's log-out; A's writes, still queued under A's line, stay on disk.
    DatabaseClient::removeAccountFiles(saved, "B");
    {
        auto client = makeStoredClient(*server, true);
        queue.drain();
        auto previous = setLogSink([](LogLevel, std::string_view) {});
        // The blocking folder is still there, so the next start reads A's writes as still queued
        // and sign-in fails again.
        EXPECT_FALSE(client->setAccount("B").empty());
        setLogSink(previous);
        queue.drain();
        EXPECT_TRUE(server->value("users/A/name").isNull());
        // With the blocking folder gone, signing out and back in as B has room to set A's writes
        // aside: setAccount returns an empty string and the file is now a regular file.
        std::filesystem::remove(saved / "pending-A.jsonl");
        client->setAccount("");
        EXPECT_EQ(client->setAccount("B"), "");
        queue.drain();
        EXPECT_TRUE(server->value("users/A/name").isNull());
        EXPECT_TRUE(std::filesystem::is_regular_file(saved / "pending-A.jsonl"));
    }
    queue.drain();
    auto client = makeStoredClient(*server, true);
    queue.drain();
    // A's own sign-in sends "Ann" from the set-aside file; B's dropped "age" stays absent.
    EXPECT_EQ(client->setAccount("A"), "");
    queue.drain();
    EXPECT_EQ(server->value("users/A/name"), DatabaseValue("Ann"));
    EXPECT_TRUE(server->value("users/B/age").isNull());
}

// A log-out removes what the folder keeps of its account (the cache, its writes, its damaged and
// set-aside files) and keeps what it keeps of any other: their files set aside, and the file of
// queued writes while it holds writes under another account's line.
TEST_F(Persistence, RemovingAnAccountsFilesKeepsEveryOtherAccountsWrites)
{
    const std::filesystem::path saved = folder.path() / "client";
    const std::string write = "[[\"users/x/name\",\"X\"]]\n";
    // One folder layout: files maps each file name to its text, and left holds the names expected
    // to remain after account B's files are removed.
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::set<std::string> left;
    };
    // Queued-write files start a section with an account line, then one line of writes per write.
    // The third case keeps a file holding both A's and B's lines whole, and the last removes a
    // file that names no account.
    const Case cases[] = {
        {"only its own",
         {{"cache.json", "{}"}, {"pending.jsonl", "{\"account\":\"B\"}\n" + write}, {"pending-B.jsonl", write},
          {"pending.jsonl.damaged-1", "torn"}},
         {}},
        {"another's set aside",
         {{"cache.json", "{}"}, {"pending.jsonl", "{\"account\":\"B\"}\n" + write}, {"pending-A.jsonl", write},
          {"pending-A%2Fb.jsonl", write}},
         {"pending-A.jsonl", "pending-A%2Fb.jsonl"}},
        {"another's still queued",
         {{"cache.json", "{}"}, {"pending.jsonl", "{\"account\":\"A\"}\n" + write + "{\"account\":\"B\"}\n" + write}},
         {"pending.jsonl"}},
        {"queued with no account", {{"pending.jsonl", write}}, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Clears the folder before each case so no file from an earlier case is counted.
        std::filesystem::remove_all(saved);
        std::filesystem::create_directories(saved);
        for (const auto& [name, text] : each.files)
            std::ofstream(saved / name) << text;
        DatabaseClient::removeAccountFiles(saved, "B");
        // The folder itself goes once nothing is left in it.
        EXPECT_EQ(std::filesystem::exists(saved), !each.left.empty());
        std::set<std::string> left;
        if (std::filesystem::exists(saved))
            for (const auto& file : std::filesystem::directory_iterator(saved))
                left.insert(file.path().filename().string());
        EXPECT_EQ(left, each.left);
        // A kept file is left untouched, byte for byte, including B's lines in the mixed
        // queued-write file.
        for (const std::string& name : each.left)
            EXPECT_EQ(readFile(saved / name), each.files.at(name)) << name;
    }
}

TEST_F(Persistence, AWriteTheDiskRefusesFailsAndChangesNothing)
{
    auto storeFolder = folder.path() / "server";
    auto server = openBackend();
    server->setValue("a", 1);
    auto client = makeStoredClient(*server, true);
    client->reference("a").observe(DatabaseEvent::Value, recorder.callback("a"));
    queue.drain();
    recorder.take();
    DatabaseResult serviceWrite;
    std::optional<DatabaseResult> answer;
    {
        // No room left in the backend's folder while this scope lives; both writes below are 1 MiB
        // (1 << 20 = 1048576 bytes).
        FullDisk full(storeFolder, 0);
        serviceWrite = server->setValue("big", std::string(1 << 20, 'x'));
        // The callback stores what the service answered, so answer stays empty if it is never
        // called.
        client->reference("a").setValue(std::string(1 << 20, 'y'), [&](const DatabaseResult& error) { answer = error; });
        queue.drain();
    }

    // A DatabaseResult holds a value only on error, so has_value means the write failed.
    ASSERT_TRUE(serviceWrite.has_value());
    EXPECT_EQ(serviceWrite->code, DatabaseErrorCode::StorageFailed);
    // The outer optional shows the callback ran; the inner holds its error.
    ASSERT_TRUE(answer.has_value() && answer->has_value());
    EXPECT_EQ((*answer)->code, DatabaseErrorCode::StorageFailed);
    // The client showed its write at once, then took it back when the service refused it.
    ASSERT_EQ(recorder.lines.size(), 2u);
    EXPECT_EQ(recorder.lines.back(), "a:a=1");
    // Neither refused write reached the tree.
    EXPECT_EQ(server->value(""), DatabaseValue::object({{"a", 1}}));
    // With the limit gone, writes are stored again; the restart shows "a" and "c" but no "big".
    server->setValue("c", 3);
    client.reset();
    queue.drain();
    server.reset();
    EXPECT_EQ(openBackend()->value(""), DatabaseValue::object({{"a", 1}, {"c", 3}}));
}

TEST_F(Persistence, ABatchTheDiskCannotTakeIsDroppedWholeAndTheTreeIsWhatTheStoreHolds)
{
    auto storeFolder = folder.path() / "server";
    DatabaseBackend::Options options{storeFolder, [this] { return clockMs; }};
    // Writes apply to the tree at once and reach the store only when commit is called.
    options.deferCommit = true;
    auto server = std::make_unique<DatabaseBackend>(options);
    struct Link final : BackendLink {
        void receive(ServerMessage message) override { uncommitted += message.uncommitted; }
        int uncommitted = 0;
    };
    auto link = std::make_shared<Link>();
    DatabaseValue root;
    // A link must be connected for the backend's messages, and their uncommitted counts, to reach
    // it.
    server->connect(link, root);
    server->setValue("a", 1);
    // commit returns an empty result on success.
    ASSERT_FALSE(server->commit());

    DatabaseResult committed;
    {
        // 64 << 10 = 65536 bytes of room, far less than the 24 << 20 = 25165824 bytes of the large
        // value.
        FullDisk full(storeFolder, 64 << 10);
        // Larger than the store's cache: its pages go to the disk before the commit, and SQLite
        // may give up the whole batch there, the write before it included.
        server->setValue("b", 2);
        server->setValue("large", std::string(24 << 20, 'x'));
        server->setValue("c", 3);
        committed = server->commit();
    }

    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ(committed->code, DatabaseErrorCode::StorageFailed);
    EXPECT_EQ(link->uncommitted, 1);
    // The failed batch is dropped whole: "b" and "c" are gone too, and the tree matches the store
    // again.
    EXPECT_EQ(server->value(""), DatabaseValue::object({{"a", 1}}));
    server->setValue("d", 4);
    EXPECT_FALSE(server->commit());
    server.reset();
    // A commit after the failure stores "d" beside the earlier "a".
    EXPECT_EQ(openBackend()->value(""), DatabaseValue::object({{"a", 1}, {"d", 4}}));
}

TEST_F(Persistence, EveryDamagedStoreIsKeptAside)
{
    auto storeFolder = folder.path() / "server";
    std::filesystem::create_directories(storeFolder);
    auto previous = setLogSink([](LogLevel, std::string_view) {});
    // Two rounds of damage: each store that cannot be read is moved aside under the next free
    // number, so the second does not overwrite the first.
    for (const char* contents : {"not a database, first damage", "not a database, second damage"}) {
        {
            std::ofstream damaged(storeFolder / "tree.sqlite", std::ios::binary | std::ios::trunc);
            // The padding gives the file the size of a real database page, so only its contents
            // mark it as damaged.
            damaged << contents << std::string(8192, '#');
        }
        auto server = openBackend();
        // A damaged store opens as an empty tree rather than failing.
        EXPECT_TRUE(server->value("").isNull());
        server->setValue("fresh", true);
    }
    setLogSink(previous);
    auto readAll = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // 28 and 29 are the lengths of the two texts written, so each kept file is checked against its
    // own round.
    EXPECT_EQ(readAll(storeFolder / "tree.sqlite.damaged-1").substr(0, 28), "not a database, first damage");
    EXPECT_EQ(readAll(storeFolder / "tree.sqlite.damaged-2").substr(0, 29), "not a database, second damage");
    // "fresh" was stored in the new store made after the second damage.
    EXPECT_EQ(openBackend()->value("fresh"), DatabaseValue(true));
}

TEST_F(Persistence, AFolderThatCannotBeWrittenIsAnErrorNotAMemoryStore)
{
    // A file where the folder should be: no one, not even the superuser, can make the store.
    std::ofstream(folder.path() / "server") << "in the way";
    // Opening fails with an exception instead of going on with a tree kept only in memory.
    EXPECT_THROW(openBackend(), std::runtime_error);
}

TEST_F(Persistence, AWriteSentAgainUnderItsTagIsAppliedOnce)
{
    auto server = openBackend();
    DatabaseValue root;
    auto connection = server->connect({}, root);
    // A write tag pairs a session with a sequence number; the same pair marks a write as already
    // applied.
    WriteTag tag{"session-1", 7};
    auto counter = DatabasePath::parse("stats/export_count/srt");
    server->compareAndSet(connection, counter, DatabaseValue(), DatabaseValue(1), 7, &tag);
    // The answer was lost with the connection: the client sends the same write again.
    server->compareAndSet(connection, counter, DatabaseValue(), DatabaseValue(1), 7, &tag);
    server->disconnect(connection);
    server.reset();
    // The tags outlive a restart: a third send of the same write, after reopening, still leaves
    // the counter at 1.
    server = openBackend();
    connection = server->connect({}, root);
    server->compareAndSet(connection, counter, DatabaseValue(), DatabaseValue(1), 7, &tag);
    EXPECT_EQ(server->value(""), DatabaseValue::object({{"stats", DatabaseValue::object({{"export_count",
                                                           DatabaseValue::object({{"srt", 1}})}})}}));
}

TEST_F(Persistence, ForgottenTagsAreForgottenAcrossARestart)
{
    auto server = openBackend();
    DatabaseValue root;
    auto connection = server->connect({}, root);
    WriteTag early{"session-1", 3}, late{"session-1", 9}, other{"session-2", 3};
    // Each write puts its own sequence under "log", so "log" ends at 3, from the last write,
    // tagged session-2.
    for (const WriteTag* tag : {&early, &late, &other})
        server->write(connection, {{DatabasePath::parse("log"), DatabaseValue(static_cast<std::int64_t>(tag->sequence))}},
                      tag->sequence, nullptr, nullptr, tag);
    // Forgets session-1's tags below 9: the tag with sequence 3 goes, sequence 9 and session-2
    // stay.
    server->forgetTagsBelow("session-1", 9);
    server->disconnect(connection);
    server.reset();
    server = openBackend();
    connection = server->connect({}, root);
    // Only the forgotten write counts as new; the others are still known.
    server->write(connection, {{DatabasePath::parse("early"), true}}, 3, nullptr, nullptr, &early);
    server->write(connection, {{DatabasePath::parse("late"), true}}, 9, nullptr, nullptr, &late);
    server->write(connection, {{DatabasePath::parse("other"), true}}, 3, nullptr, nullptr, &other);
    // Only "early" was applied after the restart; "late" and "other" were recognized and skipped.
    EXPECT_EQ(server->value(""), DatabaseValue::object({{"log", 3}, {"early", true}}));
}

TEST_F(Persistence, ALargeTreeComesBackWhole)
{
    std::vector<DatabaseValue::Entry> words;
    // 2000 children with four fields each, enough to check that a large subtree is read back in
    // full.
    for (int i = 0; i < 2000; ++i)
        words.emplace_back("w" + std::to_string(i), DatabaseValue::object({{"name", "word"}, {"start", i},
                                                                           {"favorite", i % 2 == 0}, {"score", i * 0.5}}));
    // The keys "transcripts-x", "0" and "10" check that ordering by key text or by number does not
    // lose or misplace a child.
    DatabaseValue tree = DatabaseValue::object({{"transcripts", DatabaseValue::object({{"T1", DatabaseValue::object({
                                                    {"words", DatabaseValue::map(words)}})}})},
                                                {"transcripts-x", "a key sorting between a parent and its children"},
                                                {"0", 5}, {"10", "numeric keys"}, {"users", DatabaseValue::object({{"U1", "x"}})}});
    {
        auto server = openBackend();
        server->setValue("", tree);
        // A leaf turned into a map and a child deleted by setting it to null are both stored.
        server->setValue("users/U1/name", "a leaf became a map");
        server->setValue("transcripts/T1/words/w5", nullptr);
    }
    // The same two changes are made to the expected tree before it is compared with what the
    // reopened backend holds.
    tree = tree.withValueAt(DatabasePath::parse("users/U1"), DatabaseValue::object({{"name", "a leaf became a map"}}));
    tree = tree.withValueAt(DatabasePath::parse("transcripts/T1/words/w5"), nullptr);
    EXPECT_EQ(openBackend()->value(""), tree);
}

TEST_F(Persistence, QueuedWritesAndTheCacheSurviveAClientRestart)
{
    auto server = openBackend();
    server->setValue("transcripts/T1/words/w1", DatabaseValue::object({{"name", "hello"}, {"start", 10}}));
    {
        auto client = makeStoredClient(*server, true);
        // Keeping the transcript synced makes the client cache it.
        client->reference("transcripts/T1").keepSynced(true);
        queue.drain();
        queue.advance(2);  // the cache is written a moment after the last change
        client->goOffline();
        client->reference("transcripts/T1/words/w1/name").setValue("Hello,");
        // A timestamp write queued while offline.
        client->reference("files/T1/updated").setValue(DatabaseValue::serverTimestamp());
        queue.drain();
    }
    // Changed while no client runs, so the next client's cache cannot know about "w2".
    server->setValue("transcripts/T1/words/w2", DatabaseValue::object({{"name", "world"}, {"start", 20}}));

    auto client = makeStoredClient(*server, false);
    client->reference("transcripts/T1/words").observe(DatabaseEvent::Value, recorder.callback("words"));
    queue.drain();
    // Offline, the cache and the queued writes give the last known state.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"words:words={\"w1\":{\"name\":\"Hello,\",\"start\":10}}"}));
    // Moves the clock before going online: the stored timestamp equals the new clockMs, so the
    // timestamp is filled in when the write is sent, not when it was queued.
    clockMs += 1000;
    client->goOnline();
    queue.drain();
    EXPECT_EQ(server->value("transcripts/T1/words/w1/name"), DatabaseValue("Hello,"));
    EXPECT_EQ(server->value("files/T1/updated"), DatabaseValue(clockMs));
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{
                  "words:words={\"w1\":{\"name\":\"Hello,\",\"start\":10},\"w2\":{\"name\":\"world\",\"start\":20}}"}));
}

// A write its caller keeps is not also kept in the client's file of queued writes: a client that
// ends with it unanswered does not send it again at its next start (its caller does, by its own
// rule), while a write the client keeps goes as before.
TEST_F(Persistence, AWriteItsCallerKeepsIsNotQueuedOnDisk)
{
    auto server = openBackend();
    server->setValue("transcripts/T1/words/w1", DatabaseValue::object({{"name", "hello"}}));
    {
        auto client = makeStoredClient(*server, true);
        queue.drain();
        client->goOffline();
        auto words = client->reference("transcripts/T1/words");
        // A write its caller keeps: the next client does not send it again, so "w1" stays "hello"
        // on the service.
        words.updateChildValuesIf({{"w1", DatabaseValue::object({{"name", "hello"}})}}, {{"w1/name", "Hello,"}}, {},
                                  WriteKeeper::Caller);
        // A write the client keeps, which the next start sends, so "w2" arrives.
        words.updateChildValuesIf({}, {{"w2/name", "world"}}, {});
        queue.drain();
    }
    auto client = makeStoredClient(*server, true);
    queue.drain();
    EXPECT_EQ(server->value("transcripts/T1/words/w1/name"), DatabaseValue("hello"));
    EXPECT_EQ(server->value("transcripts/T1/words/w2/name"), DatabaseValue("world"));
}

TEST_F(Persistence, ADamagedQueuedWriteOnDiskLosesThatWriteAlone)
{
    auto server = openBackend();
    server->setValue("files/F1/name", "original");
    std::filesystem::create_directories(folder.path() / "client");
    // Five lines: the second is torn, the third has no path and the fourth has a key with a dot.
    // Only the first and last are applied, the last setting "status" to 30.
    const std::string queued =
        "[[\"files/F1/status\",20]]\n"
        "[[\"files/F1/torn\n"  // a line cut short in the middle
        "[[5]]\n"              // an entry without its path would otherwise write the root
        "[[\"files/F1/a.b\",1]]\n"
        "[[\"files/F1/status\",30],[\"files/F1/checked\",true]]\n";
    std::ofstream(folder.path() / "client" / "pending.jsonl") << queued;
    auto previous = setLogSink([](LogLevel, std::string_view) {});
    auto client = makeStoredClient(*server, true);
    queue.drain();
    setLogSink(previous);
    EXPECT_EQ(server->value("files/F1"),
              DatabaseValue::object({{"name", "original"}, {"status", 30}, {"checked", true}}));
    std::stringstream kept;
    // The whole file, damaged lines included, is kept aside unchanged as damaged-1.
    kept << std::ifstream(folder.path() / "client" / "pending.jsonl.damaged-1").rdbuf();
    EXPECT_EQ(kept.str(), queued);
}

TEST_F(Persistence, ADamagedCacheIsKeptAsideNotOverwritten)
{
    auto server = openBackend();
    std::filesystem::create_directories(folder.path() / "client");
    // A cache cut short in the middle, which cannot be read.
    std::ofstream(folder.path() / "client" / "cache.json") << "{\"files\":{\"F1\":";
    auto previous = setLogSink([](LogLevel, std::string_view) {});
    {
        auto client = makeStoredClient(*server, true);
        client->reference("files").keepSynced(true);
        queue.drain();
        // Lets the delayed cache write run, which must not overwrite the damaged file.
        queue.advance(2);
    }
    setLogSink(previous);
    std::stringstream kept;
    kept << std::ifstream(folder.path() / "client" / "cache.json.damaged-1").rdbuf();
    EXPECT_EQ(kept.str(), "{\"files\":{\"F1\":");
    // A new cache.json is written beside the kept damaged one.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "client" / "cache.json"));
}

TEST_F(Persistence, TheCacheFolderMayVanishWhileTheClientRuns)
{
    auto server = openBackend();
    auto client = makeStoredClient(*server, true);
    client->reference("files").keepSynced(true);
    queue.drain();
    auto previous = setLogSink([](LogLevel, std::string_view) {});
    // The client's folder disappears under the running client.
    std::filesystem::remove_all(folder.path() / "client");
    client->goOffline();
    client->reference("files/F1/name").setValue("kept");
    queue.advance(2);
    // The delayed cache write makes the folder again.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "client" / "cache.json"));
    client->goOnline();
    queue.drain();
    // The write queued offline is sent once the client is back online.
    EXPECT_EQ(server->value("files/F1/name"), DatabaseValue("kept"));
    // The queued writes' file, written from a thread of its own, is whole at the latest at the close.
    client.reset();
    setLogSink(previous);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "client" / "pending.jsonl"));
}

}  // namespace
}  // namespace qv::testing
