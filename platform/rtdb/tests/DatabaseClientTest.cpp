/*
 * Tests of a realtime-database client, each driving clients from `makeClient` against a shared
 * in-process `backend` that holds the service's tree. Writes, reads and observer reports are
 * asynchronous: nothing is heard until `queue.drain()` runs the pending work, so each test makes
 * calls, drains, then checks what `recorder` (reports formatted as "tag:key=json" or "tag:null")
 * or its own lambdas collected. `recorder.take()` also empties the recorder, which is how a test
 * discards reports it does not check. `clockMs` is advanced where a test needs later timestamps or
 * push keys, and `goOffline`/`goOnline` stand in for a dropped and restored connection.
 */
#include "RtdbTestSupport.h"

#include <cmath>
#include <random>
#include <map>
#include <set>

namespace qv::testing {
namespace {

using Db = DatabaseFixture;

// A value observer gets one report for the current value on the first drain, here null, and
// afterwards only when the value at its own path actually changes.
TEST_F(Db, ValueObserverReportsAtOnceThenEachRealChange)
{
    auto client = makeClient();
    auto node = client->reference("files/F1/updated");
    node.observe(DatabaseEvent::Value, recorder.callback("v"));
    // The first report comes from this drain, not from inside `observe`, which is why nothing is
    // checked before it.
    queue.drain();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"v:null"}));

    node.setValue(5);
    node.setValue(5);  // unchanged: no report
    node.parent().child("name").setValue("x");  // a sibling: no report
    node.setValue(6);
    queue.drain();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"v:updated=5", "v:updated=6"}));
}

// Two clients each watch an ancestor `a` and a descendant `a/b/c`, so every write must reach both
// levels on both clients, in the order it was made.
TEST_F(Db, AncestorsAndDescendantsAreToldInWriteOrder)
{
    auto writer = makeClient();
    auto reader = makeClient();
    // Draining first lets both clients finish connecting before any observer is added.
    queue.drain();
    for (auto* client : {writer.get(), reader.get()}) {
        std::string who = client == writer.get() ? "w" : "r";
        client->reference("a").observe(DatabaseEvent::Value, recorder.callback(who + "a"));
        client->reference("a/b/c").observe(DatabaseEvent::Value, recorder.callback(who + "c"));
    }
    queue.drain();
    // Drops the initial null reports so that only the reports from the writes below are checked.
    recorder.take();

    auto a = writer->reference("a");
    a.child("b/c").setValue(1);
    // Setting `a` whole replaces its subtree, so `b/c` disappears; this is why the `c` observers
    // next report null.
    a.setValue(DatabaseValue::object({{"x", 1}}));
    // One update both sets `b/c` and deletes `x`, since an empty DatabaseValue removes a key. Each
    // observer therefore gets a single report for the combined result, not one report per key.
    a.updateChildValues({{"b/c", 2}, {"x", DatabaseValue()}});
    queue.drain();
    // The writer hears its own writes first (locally), then the other client hears them from
    // the backend, each in write order; the backend's echo changes nothing for the writer.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{
                                   "wa:a={\"b\":{\"c\":1}}", "wc:c=1",
                                   "wa:a={\"x\":1}", "wc:null",
                                   "wa:a={\"b\":{\"c\":2}}", "wc:c=2",
                                   "ra:a={\"b\":{\"c\":1}}", "rc:c=1",
                                   "ra:a={\"x\":1}", "rc:null",
                                   "ra:a={\"b\":{\"c\":2}}", "rc:c=2",
                               }));
    // The backend keeps only the final state, which is the result of the last update.
    EXPECT_EQ(backend.value("a"), DatabaseValue::object({{"b", DatabaseValue::object({{"c", 2}})}}));
}

// A value observer of a large map is told which children may have changed, so that it need not
// compare the whole map; a write at or above it, or its first report, names none.
TEST_F(Db, ValueReportsNameTheChildrenThatMayHaveChanged)
{
    auto writer = makeClient();
    auto reader = makeClient();
    queue.drain();
    std::vector<std::string> heard;
    for (auto* client : {writer.get(), reader.get()}) {
        const std::string who = client == writer.get() ? "w" : "r";
        client->reference("t/words").observe(DatabaseEvent::Value, [&heard, who](const DataSnapshot& snapshot) {
            std::string line = who + ":";
            // An empty optional from `changedChildren()` means any child may differ, so the
            // observer would have to compare the whole map; it is shown as "any".
            if (!snapshot.changedChildren())
                line += "any";
            for (const std::string& key : snapshot.changedChildren().value_or(std::vector<std::string>{}))
                line += key + ",";
            heard.push_back(line);
        });
    }
    queue.drain();
    auto words = writer->reference("t/words");
    // Writing at the observed path itself names no children, just as a first report does.
    words.setValue(DatabaseValue::object({{"a", 1}, {"b", 2}}));
    queue.drain();
    // `heard` was not cleared after the earlier drain. It therefore holds both the first reports
    // and the reports from this write, each of them "any" on both clients.
    EXPECT_EQ(std::exchange(heard, {}), (std::vector<std::string>{"w:any", "r:any", "w:any", "r:any"}));

    // Each case pairs a write with the reports both clients should give after one drain, in the
    // order writer and then reader.
    const struct {
        const char* what;
        std::function<void()> write;
        std::vector<std::string> expected;
    } cases[] = {
        {"one child's field", [&] { words.child("a/name").setValue("x"); }, {"w:a,", "r:a,"}},
        {"several children in one update, one of them twice",
         [&] { words.updateChildValues({{"c/e", 3}, {"b", DatabaseValue()}, {"c/d", 4}}); }, {"w:b,c,", "r:b,c,"}},
        {"the parent", [&] { words.parent().child("words").setValue(DatabaseValue::object({{"z", 1}})); }, {"w:any", "r:any"}},
        {"a path from above", [&] { words.parent().updateChildValues({{"words/y", 5}}); }, {"w:y,", "r:y,"}},
    };
    // The reader's identical list shows that the names also reach a client that did not make the
    // write.
    for (const auto& c : cases) {
        c.write();
        queue.drain();
        // `std::exchange` both returns and clears `heard`, so each case sees only its own reports.
        EXPECT_EQ(std::exchange(heard, {}), c.expected) << c.what;
    }
}

// Child observers report additions and removals per child, and observers are removed either by
// their handle or by location.
TEST_F(Db, ChildObserversAndRemoval)
{
    auto client = makeClient();
    auto words = client->reference("files/F/custom_words");
    words.child("k1").setValue("alpha");
    queue.drain();
    // The handle is kept so that this one observer can be removed later from a different
    // reference.
    auto added = words.observe(DatabaseEvent::ChildAdded, recorder.callback("+"));
    words.observe(DatabaseEvent::ChildRemoved, recorder.callback("-"));
    auto completed = client->reference("files/F/completed");
    completed.observe(DatabaseEvent::Value, recorder.callback("done"));
    queue.drain();
    // On its first drain ChildAdded reports each existing child, here `k1`. ChildRemoved reports
    // nothing at that point.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"+:k1=\"alpha\"", "done:null"}));

    words.child("k2").setValue("beta");
    words.child("k1").removeValue();
    // Replacing the whole map with `k3` and an unchanged `k2` reports only `k3`; `k2` gives no
    // second ChildAdded.
    words.setValue(DatabaseValue::object({{"k3", "gamma"}, {"k2", "beta"}}));
    queue.drain();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"+:k2=\"beta\"", "-:k1=\"alpha\"", "+:k3=\"gamma\""}));

    // Removing by handle works through any reference; removeAllObservers takes only the
    // observers of that exact location.
    client->root().removeObserver(added);
    // The observers live at `files/F/custom_words` and `files/F/completed`, both below this path,
    // so none of them is removed here and "done" is still heard.
    client->reference("files/F").removeAllObservers();
    // Goes unreported because the ChildAdded observer was removed by its handle.
    words.child("k4").setValue("delta");
    completed.setValue(1);
    queue.drain();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"done:completed=1"}));
    // Now the ChildRemoved observer goes too, so removing the whole map below reports nothing. The
    // "done" observer stays, but its path is not touched.
    words.removeAllObservers();
    words.removeValue();
    queue.drain();
    EXPECT_TRUE(recorder.take().empty());
}

// Removing an observer before draining also cancels the reports already queued for it: both the
// initial report and the one for the write.
TEST_F(Db, AnObserverRemovedBeforeItsReportArrivesHearsNothing)
{
    auto client = makeClient();
    auto node = client->reference("n");
    auto handle = node.observe(DatabaseEvent::Value, recorder.callback("v"));
    node.setValue(1);
    node.removeObserver(handle);
    queue.drain();
    EXPECT_TRUE(recorder.take().empty());
}

// A presence entry registered for removal on disconnect disappears from the backend when its
// client goes away, and another client hears it go.
TEST_F(Db, PresenceIsRemovedWhenTheConnectionDrops)
{
    auto laptop = makeClient();
    auto desktop = makeClient();
    queue.drain();
    desktop->reference("users_online/U1").observe(DatabaseEvent::ChildRemoved, recorder.callback("gone"));
    // `childByAutoId` makes a fresh key under `U1`, so each connection gets its own entry.
    auto entry = laptop->reference("users_online/U1").childByAutoId();
    // The removal is registered before the value is written.
    entry.onDisconnectRemoveValue();
    entry.setValue("Mac App (1.0) [SYS1]");
    queue.drain();
    // The backend then holds exactly one entry under `U1`.
    EXPECT_EQ(backend.value("users_online/U1").childCount(), 1u);

    laptop.reset();  // the process ends without signing out
    queue.drain();
    // Removing the only entry leaves `U1` empty, and the whole `users_online` node then reads as
    // null.
    EXPECT_TRUE(backend.value("users_online").isNull());
    // The desktop's ChildRemoved report carries the removed entry's key and its last value.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"gone:" + entry.key() + "=\"Mac App (1.0) [SYS1]\""}));
}

// Two computers open one file: the older presence entry holds the edit right, and it passes to
// the other computer when the first one's connection drops.
TEST_F(Db, TheOldestPresenceEntryPassesOnWhenItsComputerDrops)
{
    auto first = makeClient();
    auto second = makeClient();
    queue.drain();
    std::map<std::string, std::string> holder;  // computer -> system id of the oldest entry it sees
    auto open = [&](DatabaseClient& client, const std::string& systemId) {
        auto entries = client.reference("files/F/users_online/U1");
        auto mine = entries.childByAutoId();
        mine.onDisconnectRemoveValue();
        mine.setValue(systemId);
        // Takes the value of the first child of the map. This relies on `children()` coming in key
        // order and on push keys sorting by creation time, as checked further below, so the first
        // child is the oldest entry.
        entries.observe(DatabaseEvent::Value, [&holder, systemId](const DataSnapshot& snapshot) {
            if (snapshot.exists())
                holder[systemId] = (*snapshot.children().begin()).stringValue();
        });
    };
    open(*first, "SYS1");
    queue.drain();
    // Advancing the clock makes the second computer's push key sort after the first's.
    ++clockMs;
    open(*second, "SYS2");
    queue.drain();
    // Both computers see SYS1's entry as the oldest, so SYS1 holds the edit right.
    EXPECT_EQ(holder, (std::map<std::string, std::string>{{"SYS1", "SYS1"}, {"SYS2", "SYS1"}}));
    // Going offline fires SYS1's on-disconnect removal, leaving SYS2's entry as the only and
    // therefore oldest one.
    first->goOffline();
    queue.drain();
    EXPECT_EQ(holder["SYS2"], "SYS2");
}

// Three clients each queue ten increments on one counter without draining in between, so their
// transactions race. Yet all 30 must land and every client must end up reading 30.
TEST_F(Db, ConcurrentTransactionsLoseNoIncrement)
{
    std::vector<std::unique_ptr<DatabaseClient>> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(makeClient());
    queue.drain();
    int committed = 0;
    int handlerRuns = 0;
    for (int round = 0; round < 10; ++round) {
        for (auto& client : clients) {
            client->reference("stats/export_count/subrip").runTransaction(
                [&](const DatabaseValue& current) -> std::optional<DatabaseValue> {
                    ++handlerRuns;
                    return DatabaseValue(static_cast<std::int32_t>(current.toInt()) + 1);
                },
                [&](const DatabaseResult& error, bool done, const DataSnapshot&) {
                    EXPECT_FALSE(error);
                    // Counts only completions that report a commit. An aborted or failed attempt
                    // adds nothing.
                    committed += done ? 1 : 0;
                });
        }
    }
    queue.drain();
    EXPECT_EQ(backend.value("stats/export_count/subrip"), DatabaseValue(30));
    EXPECT_EQ(committed, 30);
    EXPECT_GT(handlerRuns, 30);  // conflicts happened and were retried
    for (auto& client : clients) {
        // `observeSingleEvent` reports once and then stops, so each client contributes exactly one
        // "seen".
        client->reference("stats/export_count/subrip").observeSingleEvent(recorder.callback("seen"));
    }
    queue.drain();
    EXPECT_EQ(recorder.take(), std::vector<std::string>(3, "seen:subrip=30"));
}

// A transaction made while offline is not judged until reconnect. It is then run against the
// backend's current value, so other clients' increments made meanwhile are kept.
TEST_F(Db, ATransactionMadeOfflineRunsAgainstTheNewerValueOnReconnect)
{
    auto online = makeClient();
    auto offline = makeClient();
    queue.drain();
    offline->goOffline();
    auto increment = [](const DatabaseValue& current) -> std::optional<DatabaseValue> {
        return DatabaseValue(current.toInt() + 1);
    };
    std::vector<std::int64_t> seen;
    // The completion expects a commit without error and records the value in the committed
    // snapshot.
    offline->reference("files/F/export_count/pdf").runTransaction(increment, [&](const DatabaseResult& error, bool committed,
                                                                                 const DataSnapshot& snapshot) {
        EXPECT_FALSE(error);
        EXPECT_TRUE(committed);
        seen.push_back(snapshot.intValue());
    });
    // Two increments from the connected client reach the backend while the other client is still
    // offline.
    online->reference("files/F/export_count/pdf").runTransaction(increment);
    online->reference("files/F/export_count/pdf").runTransaction(increment);
    queue.drain();
    EXPECT_EQ(backend.value("files/F/export_count/pdf"), DatabaseValue(2));
    // While offline the transaction is neither committed nor reported.
    EXPECT_TRUE(seen.empty());
    offline->goOnline();
    queue.drain();
    EXPECT_EQ(backend.value("files/F/export_count/pdf"), DatabaseValue(3));
    // A single completion with 3: the offline client's local guess of 1 is never reported, because
    // the handler ran again on 2.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3}));
}

// Writes and transactions not yet answered when the account signs out are taken back: each is told
// why, the client shows the service's value again, and back online nothing of them is sent, nor
// is an on-disconnect write registered meanwhile.
TEST_F(Db, WritesTakenBackUnansweredAreNeverSent)
{
    auto client = makeClient();
    backend.setValue("files/F/name", DatabaseValue("storm"));
    queue.drain();
    // Offline, so every write below stays queued and unanswered while still showing locally.
    client->goOffline();
    std::vector<std::string> told;
    const auto tell = [&](const DatabaseResult& error) { told.push_back(error ? error->message : "stored"); };
    client->reference("files/F/name").setValue(DatabaseValue("gale"), tell);
    client->reference("files/F").updateChildValues({{"favorite", true}}, tell);
    client->reference("files/F/count").runTransaction(
        [](const DatabaseValue& current) -> std::optional<DatabaseValue> { return DatabaseValue(current.toInt() + 1); },
        [&](const DatabaseResult& error, bool committed, const DataSnapshot&) {
            // The transaction records the error message only when it did not commit.
            told.push_back(error && !committed ? error->message : "committed");
        });
    client->reference("files/F/present").onDisconnectRemoveValue(tell);
    std::optional<DatabaseValue> shown;
    client->reference("files/F").observe(DatabaseEvent::Value, [&](const DataSnapshot& snapshot) { shown = snapshot.value(); });
    queue.drain();
    // The observer already shows the queued local write to `name`.
    ASSERT_EQ(shown->child("name").toString(), "gale");

    // Drops every queued write, passing this code and message to each completion.
    client->dropQueuedWrites({DatabaseErrorCode::SignedOff, "signed out"});
    queue.drain();
    // All four, including the on-disconnect registration, hear "signed out".
    EXPECT_EQ(told, std::vector<std::string>(4, "signed out"));
    // With the local writes gone, the observer again shows exactly the backend's node.
    EXPECT_EQ(shown, backend.value("files/F"));
    // If the on-disconnect removal were still registered, the offline step below would delete this
    // key. Its survival is what shows the registration was dropped.
    backend.setValue("files/F/present", DatabaseValue(true));
    client->goOnline();
    queue.drain();
    client->goOffline();
    queue.drain();
    // Only the service's values remain: the original name, no `favorite`, no `count`, and
    // `present` untouched.
    EXPECT_EQ(backend.value("files/F"), DatabaseValue::object({{"name", "storm"}, {"present", true}}));
}

// A conditional write is applied whole where every condition holds as the service applies it, and
// otherwise not at all: its completion hears the conflict with what the service held at each
// condition's path, and the writer shows the service's values again.
TEST_F(Db, AConditionalWriteIsAppliedWholeOrNotAtAll)
{
    // `expected` maps paths below `t/words` to the values they must hold for the write to apply.
    // `found` is what the completion should report as held at those paths when the write is
    // refused.
    struct Case {
        const char* name;
        DatabaseUpdate expected;
        bool applies;
        DatabaseUpdate found;
    };
    const DatabaseValue word = DatabaseValue::object({{"name", "Own"}});
    const Case cases[] = {
        {"every condition holds", {{"w1", word}, {"w2", DatabaseValue()}}, true, {}},
        {"no conditions", {}, true, {}},
        {"a record changed", {{"w1", DatabaseValue::object({{"name", "On"}})}, {"w2", DatabaseValue()}}, false,
         {{"w1", word}, {"w2", DatabaseValue()}}},
        {"a record to add is there", {{"w1", word}, {"w3", DatabaseValue()}}, false,
         {{"w1", word}, {"w3", DatabaseValue::object({{"name", "there"}})}}},
        {"a key below a record", {{"w1/name", "Ow"}}, false, {{"w1/name", "Own"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The backend is reset and new clients are made for each case, so the cases do not affect
        // one another.
        backend.setValue("t/words", DatabaseValue::object({{"w1", word}, {"w3", DatabaseValue::object({{"name", "there"}})}}));
        auto writer = makeClient();
        auto watcher = makeClient();
        auto words = writer->reference("t/words");
        words.observe(DatabaseEvent::Value, recorder.callback("w"));
        queue.drain();
        recorder.take();
        std::optional<DatabaseResult> answer;
        DatabaseUpdate found;
        // The write touches both `w1` and `w2`. The checks below require both changes to land or
        // neither.
        words.updateChildValuesIf(c.expected, {{"w1/deleted", true}, {"w2/name", "alfaa"}},
                                  [&](const DatabaseResult& error, const DatabaseUpdate& held) {
                                      answer = error;
                                      found = held;
                                  });
        queue.drain();
        ASSERT_TRUE(answer);
        EXPECT_EQ(backend.value("t/words/w1/deleted").toBool(), c.applies);
        EXPECT_EQ(backend.value("t/words/w2/name").isString(), c.applies);
        if (c.applies) {
            EXPECT_FALSE(*answer);
        } else {
            ASSERT_TRUE(*answer);
            EXPECT_EQ((*answer)->code, DatabaseErrorCode::Conflict);
            EXPECT_EQ(found, c.found);
            // After a refusal the writer's shown tree is rolled back to the backend's tree.
            EXPECT_EQ(writer->reference("t/words").shownValue(), backend.value("t/words"));
        }
    }
}

// A conditional write made with the line down is judged when it arrives, against what the service
// holds then, not against what it held when the write was made.
TEST_F(Db, AConditionalWriteQueuedOfflineIsJudgedWhenTheLineReturns)
{
    backend.setValue("t/words/w1/name", "Own");
    auto first = makeClient();
    auto second = makeClient();
    // Keeping `t` synced lets the first client read `w1` locally later, while offline.
    first->reference("t").keepSynced(true);
    queue.drain();
    first->goOffline();
    std::optional<DatabaseResult> answer;
    // The condition is the value shown when the write is made, which is `{name: "Own"}` at that
    // moment.
    first->reference("t/words").updateChildValuesIf({{"w1", first->reference("t/words/w1").shownValue()}},
                                                    {{"w1/name", "alfaa"}},
                                                    [&](const DatabaseResult& error, const DatabaseUpdate&) { answer = error; });
    // The other client changes the record while the first is still offline.
    second->reference("t/words/w1/name").setValue("Ow");
    queue.drain();
    // No answer while offline, because the conditions are not judged locally.
    EXPECT_FALSE(answer);
    first->goOnline();
    queue.drain();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->code, DatabaseErrorCode::Conflict);
    // The refused write leaves the other client's value in place.
    EXPECT_EQ(backend.value("t/words/w1/name"), DatabaseValue("Ow"));
}

// A handler that returns nullopt aborts the transaction. The completion reports no error and no
// commit, and carries the current value.
TEST_F(Db, AnAbortedTransactionLeavesTheValue)
{
    auto client = makeClient();
    auto node = client->reference("n");
    // Not drained, so the handler and the completion's snapshot of 3 rely on the client's local
    // value.
    node.setValue(3);
    bool committed = true;
    node.runTransaction([](const DatabaseValue&) { return std::nullopt; },
                        [&](const DatabaseResult& error, bool done, const DataSnapshot& snapshot) {
                            EXPECT_FALSE(error);
                            committed = done;
                            EXPECT_EQ(snapshot.intValue(), 3);
                        });
    queue.drain();
    EXPECT_FALSE(committed);
    EXPECT_EQ(backend.value("n"), DatabaseValue(3));
}

TEST_F(Db, AnOfflineClientQueuesItsWritesAndCatchesUpOnReconnect)
{
    auto online = makeClient();
    auto traveller = makeClient();
    // `.info/connected` reports this client's own connection state rather than data from the
    // backend.
    traveller->reference(".info/connected").observe(DatabaseEvent::Value, recorder.callback("connected"));
    traveller->reference("files/F").observe(DatabaseEvent::Value, recorder.callback("F"));
    queue.drain();
    // The connection is first reported as false, then as true once connecting finishes. The null
    // report for `F` falls between them.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"connected:connected=false", "F:null",
                                                         "connected:connected=true"}));

    traveller->goOffline();
    std::vector<std::string> completions;
    traveller->reference("files/F/name").setValue("offline name", [&](const DatabaseResult& error) {
        EXPECT_FALSE(error);
        completions.push_back("name");
    });
    traveller->reference("files/F/status").setValue(20, [&](const DatabaseResult&) { completions.push_back("status"); });
    // The connected client's writes reach the backend while the traveller cannot hear them.
    online->reference("files/F/status").setValue(10);
    online->reference("files/G").setValue("other");
    queue.drain();
    // Local writes show at once; the backend has not seen them, and nothing is confirmed.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"connected:connected=false", "F:F={\"name\":\"offline name\"}",
                                                         "F:F={\"name\":\"offline name\",\"status\":20}"}));
    EXPECT_TRUE(backend.value("files/F/name").isNull());
    EXPECT_TRUE(completions.empty());

    traveller->goOnline();
    queue.drain();
    // On reconnect the completions arrive in the order the writes were made.
    EXPECT_EQ(completions, (std::vector<std::string>{"name", "status"}));
    // The traveller's status of 20 reaches the backend after the 10, so it is the one that stays.
    EXPECT_EQ(backend.value("files/F"), DatabaseValue::object({{"name", "offline name"}, {"status", 20}}));
    // No further report for `F` follows, since the backend's result equals what the traveller
    // already showed.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"connected:connected=true"}));
    traveller->reference("files/G").observeSingleEvent(recorder.callback("G"));
    queue.drain();
    // `G`, written while the traveller was offline, is read from the backend after reconnect.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"G:G=\"other\""}));
}

TEST_F(Db, AReadMadeWhileConnectingAnswersWithTheBackendsTree)
{
    backend.setValue("transcripts/T1/words/w1/name", "hello");
    auto client = makeClient();  // connects a turn later
    // The read waits for the connection and answers from the backend instead of from the client's
    // empty local state.
    client->reference("transcripts/T1/words").observeSingleEvent(recorder.callback("read"));
    queue.drain();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"read:words={\"w1\":{\"name\":\"hello\"}}"}));

    // A client that stops connecting answers a waiting read with what it has; offline, at once.
    auto other = makeClient();
    other->reference("transcripts/T1").observeSingleEvent(recorder.callback("gave up"));
    // Going offline while still connecting answers the earlier waiting read with the local state,
    // which is null. A read made afterwards is also answered from local state at once, and the two
    // reports come in that order.
    other->goOffline();
    other->reference("transcripts/T1").observeSingleEvent(recorder.callback("offline"));
    queue.drain();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"gave up:null", "offline:null"}));
}

TEST_F(Db, ALocalWriteStaysVisibleWhileOtherChangesArrive)
{
    auto mine = makeClient();
    auto theirs = makeClient();
    mine->reference("a").observe(DatabaseEvent::Value, recorder.callback("a"));
    queue.drain();
    recorder.take();
    theirs->reference("a").setValue(DatabaseValue::object({{"x", 1}}));
    mine->reference("a/y").setValue(2);  // made before this client has heard of x
    queue.drain();
    // The local write shows first on its own, then merged with `x` once the other client's write
    // arrives.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"a:a={\"y\":2}", "a:a={\"x\":1,\"y\":2}"}));
    // A write of the other client above this one's pending write replaces it once it lands.
    mine->goOffline();
    // Queued offline, so it is shown locally at once but not sent.
    mine->reference("a/x").setValue(5);
    queue.drain();
    // This write reaches the backend first and replaces `a` there, which removes `y`.
    theirs->reference("a").setValue(DatabaseValue::object({{"z", 3}}));
    mine->goOnline();
    queue.drain();
    // `{x:5, z:3}` is reported without an intermediate `{z:3}`, because the pending `x` stays
    // layered over the incoming tree until it lands.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"a:a={\"x\":5,\"y\":2}", "a:a={\"x\":5,\"z\":3}"}));
    EXPECT_EQ(backend.value("a"), DatabaseValue::object({{"x", 5}, {"z", 3}}));
}

// Writes of several clients, in bursts, on overlapping paths, with connections dropping: once
// everything is delivered, every client shows exactly the backend's tree, and its root
// observer's last report is that tree.
TEST_F(Db, EveryClientConvergesOnTheBackendsTree)
{
    // A fixed seed makes the 600 steps the same on every run, so a failure can be reproduced.
    std::mt19937 random(11);
    std::vector<std::unique_ptr<DatabaseClient>> clients;
    std::vector<DatabaseValue> lastReport(3);
    for (int i = 0; i < 3; ++i) {
        clients.push_back(makeClient());
        clients.back()->root().observe(DatabaseEvent::Value,
                                       [&lastReport, i](const DataSnapshot& snapshot) { lastReport[static_cast<std::size_t>(i)] = snapshot.value(); });
    }
    // The paths nest inside one another, so writes keep replacing or merging with ancestors and
    // descendants of earlier writes.
    const char* paths[] = {"a", "a/b", "a/b/c", "a/d", "e", "e/f/g"};
    for (int step = 0; step < 600; ++step) {
        auto& client = *clients[random() % clients.size()];
        auto ref = client.reference(paths[random() % 6]);
        // Eight outcomes, with the last three falling to `default`, so a plain `setValue` is the
        // most frequent step.
        switch (random() % 8) {
        case 0:
            ref.removeValue();
            break;
        case 1:
            ref.updateChildValues({{"x", static_cast<int>(random() % 3)}, {"y/z", "t"}});
            break;
        case 2:
            ref.setValue(DatabaseValue::serverTimestamp());
            // Advancing the clock gives successive server timestamps different values.
            ++clockMs;
            break;
        case 3:
            ref.runTransaction([](const DatabaseValue& v) { return DatabaseValue(v.toInt() + 1); });
            break;
        case 4:
            // Toggles the connection, so writes pile up offline and are sent together later.
            if (client.isConnected())
                client.goOffline();
            else
                client.goOnline();
            break;
        default:
            ref.setValue(static_cast<int>(random() % 4));
        }
        // Draining on roughly one step in five lets several writes from different clients overlap
        // before delivery.
        if (random() % 5 == 0)
            queue.drain();
    }
    // Every client is brought back online so that all queued writes are delivered before
    // comparing.
    for (auto& client : clients)
        client->goOnline();
    queue.drain();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        DatabaseValue shown;
        clients[i]->root().observeSingleEvent([&](const DataSnapshot& snapshot) { shown = snapshot.value(); });
        queue.drain();
        // `backend.value("")` is the whole tree at the root.
        EXPECT_EQ(shown, backend.value("")) << "client " << i;
        EXPECT_EQ(lastReport[i], backend.value("")) << "client " << i;
    }
}

TEST_F(Db, ServerTimestampsShowAnEstimateThenTheServerTime)
{
    auto client = makeClient();
    queue.drain();
    auto updated = client->reference("files/F/updated");
    updated.observe(DatabaseEvent::Value, recorder.callback("u"));
    queue.drain();
    recorder.take();
    // The backend clock now returns a fixed time.
    backend.setClock([] { return std::int64_t{1'700'000'000'500}; });
    updated.setValue(DatabaseValue::serverTimestamp());
    queue.drain();
    // The first report is the client's local estimate, made before the backend answers. The second
    // is the backend's clock value, 500 ms later.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"u:updated=1700000000000", "u:updated=1700000000500"}));
    EXPECT_EQ(backend.value("files/F/updated"), DatabaseValue(std::int64_t{1'700'000'000'500}));
}

TEST_F(Db, PushIdentifiersAreOrderedAndUnique)
{
    auto client = makeClient();
    auto parent = client->reference("debug_character_editing/U1");
    std::vector<std::string> ids;
    // 2000 keys with the clock stepped once every 500, so many keys share a millisecond and must
    // still come out sorted and distinct.
    for (int i = 0; i < 2000; ++i) {
        if (i % 500 == 0)
            ++clockMs;
        ids.push_back(parent.childByAutoId().key());
    }
    for (const auto& id : ids)
        ASSERT_EQ(id.size(), 20u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    auto other = makeClient();
    // Any key that starts with the last key's first eight characters, or sorts after them, passes.
    // So another client's key must not sort before that leading part.
    EXPECT_GT(other->root().childByAutoId().key(), ids.back().substr(0, 8));
}

TEST_F(Db, ReferencesNavigate)
{
    auto client = makeClient();
    // Repeated and trailing slashes are dropped when the path is split, as the expected string
    // shows.
    auto ref = client->root().child("files").child("F1/media_files//file_00/");
    EXPECT_EQ(ref.path().toString(), "files/F1/media_files/file_00");
    EXPECT_EQ(ref.key(), "file_00");
    EXPECT_EQ(ref.parent().key(), "media_files");
    EXPECT_EQ(ref.root(), client->root());
    EXPECT_EQ(ref, client->reference("files/F1/media_files/file_00"));
    // The root is its own parent.
    EXPECT_EQ(client->root().parent(), client->root());
}

TEST_F(Db, BadInputIsRefusedThroughTheCompletionAndChangesNothing)
{
    auto client = makeClient();
    auto root = client->root();
    root.child("keep").setValue(1);
    root.observe(DatabaseEvent::Value, recorder.callback("root"));
    queue.drain();
    recorder.take();
    // Builds a 33-segment path and a value nested 33 levels deep below `ok`, to exercise the depth
    // limits.
    std::string deep;
    for (int i = 0; i < 33; ++i)
        deep += "d/";
    DatabaseValue deepValue = 1;
    for (int i = 0; i < 32; ++i)
        deepValue = DatabaseValue::object({{"d", deepValue}});

    struct Case {
        std::string name;
        std::function<void(DatabaseCompletion)> write;
        DatabaseErrorCode code;
    };
    // Each case makes one invalid write and names the error code its completion must receive.
    const std::vector<Case> cases = {
        {"dot in key", [&](auto done) { root.child("a.b").setValue(1, done); }, DatabaseErrorCode::InvalidKey},
        {"hash", [&](auto done) { root.child("a#b").setValue(1, done); }, DatabaseErrorCode::InvalidKey},
        {"dollar", [&](auto done) { root.child("$a").setValue(1, done); }, DatabaseErrorCode::InvalidKey},
        {"brackets", [&](auto done) { root.child("a[0]").setValue(1, done); }, DatabaseErrorCode::InvalidKey},
        {"control", [&](auto done) { root.child("a\nb").setValue(1, done); }, DatabaseErrorCode::InvalidKey},
        {"too long", [&](auto done) { root.child(std::string(769, 'k')).setValue(1, done); }, DatabaseErrorCode::InvalidKey},
        {"key in value", [&](auto done) { root.child("ok").setValue(DatabaseValue::object({{"x.y", 1}}), done); },
         DatabaseErrorCode::InvalidKey},
        {"empty key in update", [&](auto done) { root.updateChildValues({{"keep", 2}, {"/", 1}}, done); },
         DatabaseErrorCode::InvalidKey},
        {"empty child key", [&](auto done) { root.child("keep").child("").setValue(5, done); },
         DatabaseErrorCode::InvalidKey},
        {"child path of slashes only", [&](auto done) { root.child("keep").child("//").removeValue(done); },
         DatabaseErrorCode::InvalidKey},
        {"bad update path", [&](auto done) { root.updateChildValues({{"keep", 2}, {"a/b.c", 1}}, done); },
         DatabaseErrorCode::InvalidKey},
        {"overlapping update", [&](auto done) { root.updateChildValues({{"keep", 2}, {"keep/x", 1}}, done); },
         DatabaseErrorCode::InvalidPath},
        {"path too deep", [&](auto done) { root.child(deep).setValue(1, done); }, DatabaseErrorCode::InvalidPath},
        {"value too deep", [&](auto done) { root.child("ok").setValue(deepValue, done); }, DatabaseErrorCode::InvalidPath},
        {"read-only info", [&](auto done) { root.child(".info/connected").setValue(false, done); },
         DatabaseErrorCode::InvalidPath},
        {"not a number", [&](auto done) { root.child("ok").setValue(std::nan(""), done); }, DatabaseErrorCode::InvalidValue},
        {"infinity", [&](auto done) { root.child("ok").setValue(HUGE_VAL, done); }, DatabaseErrorCode::InvalidValue},
        {"bad UTF-8", [&](auto done) { root.child("ok").setValue("\xff\xfe", done); }, DatabaseErrorCode::InvalidValue},
        {"on-disconnect", [&](auto done) { root.child("a.b").onDisconnectRemoveValue(done); }, DatabaseErrorCode::InvalidKey},
        {"transaction", [&](auto done) {
             root.child("a]").runTransaction([](const DatabaseValue&) { return DatabaseValue(1); },
                                             [done](const DatabaseResult& error, bool, const DataSnapshot&) { done(error); });
         }, DatabaseErrorCode::InvalidKey},
        {"transaction result", [&](auto done) {
             // The handler's result is validated too: a NaN inside the returned object is refused.
             root.child("keep").runTransaction(
                 [](const DatabaseValue&) { return DatabaseValue::object({{"a", std::nan("")}}); },
                 [done](const DatabaseResult& error, bool, const DataSnapshot&) { done(error); });
         }, DatabaseErrorCode::InvalidValue},
    };
    for (const auto& c : cases) {
        std::optional<DatabaseResult> reported;
        // The recorder lambda is handed to each case as its completion.
        c.write([&](const DatabaseResult& error) { reported = error; });
        // Errors must be delivered on the queue, never synchronously from inside the call.
        EXPECT_FALSE(reported) << c.name << ": reported inside the call";
        queue.drain();
        // Each case must report a non-empty error once the queue is drained.
        ASSERT_TRUE(reported && *reported) << c.name;
        EXPECT_EQ((*reported)->code, c.code) << c.name << ": " << (*reported)->message;
    }
    // After every refused write the backend still holds only the original `keep`, and the root
    // observer heard nothing.
    EXPECT_EQ(backend.value(""), DatabaseValue::object({{"keep", 1}}));
    EXPECT_TRUE(recorder.take().empty());
    // Observing an invalid path returns handle 0 instead of registering an observer.
    EXPECT_EQ(root.child("a.b").observe(DatabaseEvent::Value, recorder.callback("bad")), 0u);
    EXPECT_EQ(root.child("").observe(DatabaseEvent::Value, recorder.callback("empty")), 0u);
}

TEST_F(Db, TheServiceWritesAreHeardByEveryClient)
{
    auto client = makeClient();
    client->reference("users/U1/files").observe(DatabaseEvent::ChildAdded, recorder.callback("file"));
    queue.drain();
    // Writes made directly on the backend return an empty result on success, and clients hear them
    // like any other client's write.
    EXPECT_FALSE(backend.updateChildValues("", {{"users/U1/files/F1", true}, {"files/F1/status", 30}}));
    // The backend refuses the invalid key as well, and nothing reaches the client from this write.
    EXPECT_TRUE(backend.setValue("status.x", "normal"));
    queue.drain();
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"file:F1=true"}));
}

}  // namespace
}  // namespace qv::testing
