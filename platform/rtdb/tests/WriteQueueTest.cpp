// The client's queue of writes, whichever way a write leaves it or goes back to waiting unsent (an
// answer, a refusal, a transaction in conflict run again or given up, a line dropped and made
// again, writes taken back, another account's writes read from disk and set aside): afterwards the
// next write is taken by the service as this client shows it, sharing its tree, which it may only
// when no earlier write waits unsent. And the queue on disk, written from a thread of its own, is
// whole at the close.
#include "RtdbTestSupport.h"

#include "platform/foundation/FileUtilities.h"

#include <atomic>
#include <functional>

namespace qv::testing {
namespace {

class WriteQueue : public DatabaseFixture {
protected:
    std::unique_ptr<DatabaseClient> makeStoredClient()
    {
        auto options = clientOptions();
        options.persistenceFolder = folder.path() / "client";
        return std::make_unique<DatabaseClient>(service, queue, options);
    }

    TemporaryFolder folder;
    std::atomic<bool> diskFull = false;
    DatabaseBackend service{DatabaseBackend::Options{folder.path() / "service", [this] { return clockMs; }, false,
                                                     [this] { return diskFull.load(); }}};
};

TEST_F(WriteQueue, AfterEveryWayOutOfTheQueueTheNextWriteIsTakenAsShown)
{
    const auto increment = [](const DatabaseValue& current) -> std::optional<DatabaseValue> {
        return DatabaseValue(current.toInt() + 1);
    };
    struct Case {
        const char* name;
        // The queue on disk when the client starts (of account A; the client signs in as B).
        std::string onDisk;
        std::function<void(DatabaseClient&)> act;
        // The value the service holds at "n" afterwards.
        DatabaseValue n;
    };
    const Case cases[] = {
        {"answered", "", [](DatabaseClient& client) { client.reference("n").setValue(1); }, 1},
        {"refused",
         "",
         [&](DatabaseClient& client) {
             diskFull = true;
             client.reference("n").setValue(1);
             queue.drain();
             diskFull = false;
         },
         {}},
        {"a transaction in conflict, run again",
         "",
         [&](DatabaseClient& client) {
             client.reference("n").runTransaction(increment);
             service.setValue("n", 10);  // after the handler's first run, before its answer
             queue.drain();
         },
         11},
        {"a transaction in conflict, then given up",
         "",
         [&](DatabaseClient& client) {
             client.reference("n").runTransaction([](const DatabaseValue& current) -> std::optional<DatabaseValue> {
                 if (!current.isNull())
                     return std::nullopt;
                 return DatabaseValue(1);
             });
             service.setValue("n", 10);
             queue.drain();
         },
         10},
        {"the line dropped before the answer and made again",
         "",
         [](DatabaseClient& client) {
             client.reference("n").setValue(1);
             client.goOffline();
             client.reference("n").setValue(2);
             client.goOnline();
         },
         2},
        {"taken back unsent",
         "",
         [](DatabaseClient& client) {
             client.goOffline();
             client.reference("n").setValue(1);
             client.dropQueuedWrites({DatabaseErrorCode::SignedOff, "signed out"});
             client.goOnline();
         },
         {}},
        {"another account's writes set aside",
         "{\"account\":\"A\"}\n[[\"n\",1]]\n",
         [](DatabaseClient& client) { client.setAccount("B"); },
         {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        service.setValue("", {});
        std::filesystem::remove_all(folder.path() / "client");
        if (!each.onDisk.empty()) {
            std::filesystem::create_directories(folder.path() / "client");
            ASSERT_TRUE(replaceFile(folder.path() / "client" / "pending.jsonl", each.onDisk).empty());
        }
        auto client = makeStoredClient();
        queue.drain();
        each.act(*client);
        queue.drain();
        EXPECT_EQ(service.value("n"), each.n);
        // A change of the service's brings the client's view back to the service's tree itself.
        service.setValue("elsewhere", true);
        queue.drain();

        client->reference("after").setValue(7);
        EXPECT_TRUE(service.root().sameNode(client->root().shownValue()));
        queue.drain();
        EXPECT_EQ(service.value(""), DatabaseValue::object({{"after", 7}, {"elsewhere", true}, {"n", each.n}}));
        EXPECT_EQ(client->root().shownValue(), service.value(""));
    }
}

// Writes made in the client's last turn, before the task that writes the queue to disk has run,
// are on disk once the client is closed, and go out at the next start.
TEST_F(WriteQueue, TheWritesOfTheLastTurnAreOnDiskAtTheClose)
{
    {
        auto client = makeStoredClient();
        queue.drain();
        client->goOffline();
        client->reference("a").setValue(1);
        client->reference("b").setValue(2);
    }
    queue.drain();
    auto client = makeStoredClient();
    queue.drain();
    EXPECT_EQ(service.value(""), DatabaseValue::object({{"a", 1}, {"b", 2}}));
}

}  // namespace
}  // namespace qv::testing
