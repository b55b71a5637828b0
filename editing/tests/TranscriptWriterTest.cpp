// The transcript's writes against a service whose store can be made to refuse every commit, as
// a full disk does: what is kept on screen, what the user is told, what is sent again and when,
// and what is stored in the end, for the word commands' writes and the speakers' alike.
#include "editing/TranscriptWriter.h"

#include "editing/KeptChangesJournal.h"
#include "model/AppDelegate.h"
#include "model/QVWord.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/ManualDispatcher.h"
#include "platform/foundation/UndoManager.h"
#include "platform/rtdb/DatabaseBackend.h"
#include "platform/rtdb/DatabaseClient.h"
#include "platform/foundation/tests/FullDisk.h"
#include "platform/ui/ScriptedPresenters.h"
#include "speakers/SpeakersController.h"
#include "speakers/TablelessSpeakerHost.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

namespace {

class TranscriptWriterTest : public ::testing::Test {
protected:
    TranscriptWriterTest()
    {
        ad.wordsMetadataRef = client.reference("transcripts/T/words");
        ad.speakerRangesMetadataRef = client.reference("transcripts/T/speaker_ranges");
        ad.undoManager = std::make_shared<qv::UndoManager>(main);
        ad.currentUser = qv::User{"U1", "u1@example.com", true};
        for (const char* uuid : {"W1", "W2"}) {
            auto word = std::make_shared<QVWord>();
            word->uuid = uuid;
            word->setName("storm");
            words.push_back(word);
            backend.setValue(std::string("transcripts/T/words/") + uuid,
                             qv::DatabaseValue::object({{"name", "storm"}, {"favorite", false}}));
        }
        main.drain();
    }

    // A command as the editing commands make one: the model changes, the write goes out, and the
    // inverse is this step's undo.
    void rename(const std::shared_ptr<QVWord>& word, const QString& name)
    {
        const QString was = word->name();
        word->setName(name);
        writer.updateWord(*word, {{"name", name.toStdString()}});
        ad.undoManager->registerUndo([this, word, was] { rename(word, was); });
    }

    std::string storedName(const std::shared_ptr<QVWord>& word) const
    {
        return backend.value("transcripts/T/words/" + word->uuid.toStdString() + "/name").toString();
    }

    QTemporaryDir folder;
    std::atomic<bool> diskFull = false;
    std::atomic<int> refusedCommits = 0;
    qv::ManualDispatcher main;
    // Commits the service has room for before its disk is full; unlimited when negative.
    std::atomic<int> roomFor = -1;
    qv::DatabaseBackend backend{qv::DatabaseBackend::Options{folder.path().toStdString(), {}, false, [this] {
        if (roomFor == 0)
            diskFull = true;
        else if (roomFor > 0)
            --roomFor;
        if (diskFull)
            ++refusedCommits;
        return diskFull.load();
    }}};
    qv::DatabaseClient client{backend, main};
    AppDelegate ad;
    qv::ScriptedAlertPresenter alerts;
    TranscriptWriter writer{ad, main, alerts};
    std::vector<std::shared_ptr<QVWord>> words;
};

// The disk is full for ten minutes while two changes are made: both stay on screen with their undo
// steps, the user is told once in the service's words, the writes are tried again after a pause
// that grows to a minute and no further, and once there is room they are stored.
TEST_F(TranscriptWriterTest, ChangesTheServiceCannotStoreStayAndAreStoredOnceThereIsRoom)
{
    diskFull = true;
    rename(words[0], "gale");
    main.drain();
    rename(words[1], "calm");
    main.drain();

    EXPECT_EQ(words[0]->name(), "gale");
    EXPECT_EQ(words[1]->name(), "calm");
    EXPECT_TRUE(ad.undoManager->canUndo());
    EXPECT_TRUE(ad.transcriptWritesKept);
    EXPECT_EQ(storedName(words[0]), "storm");
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    const qv::Alert& told = alerts.shownAlerts()[0];
    EXPECT_EQ(told.messageText, "The change is not saved yet");
    EXPECT_TRUE(told.informativeText.startsWith("The service said: the service could not store the write ("))
        << told.informativeText.toStdString();
    EXPECT_TRUE(told.informativeText.contains("; nothing of it was kept. The change stays in the transcript and is saved "
                                              "as soon as the service can store it."))
        << told.informativeText.toStdString();

    // Each round sends both records: at 2 s, then 4, 8, 16 and 32 s later (at 62 s), then once a
    // minute, the last of ten minutes at 542 s: 13 rounds.
    refusedCommits = 0;
    main.advance(10 * 60);
    EXPECT_EQ(refusedCommits, 2 * 13);
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(words[0]->name(), "gale");

    diskFull = false;
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(storedName(words[0]), "gale");
    EXPECT_EQ(storedName(words[1]), "calm");
    EXPECT_FALSE(ad.transcriptWritesKept);
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);

    // Nothing is sent again once stored, and the undo steps are whole.
    refusedCommits = 0;
    diskFull = true;
    main.advance(10 * 60);
    EXPECT_EQ(refusedCommits, 0);
    diskFull = false;
    ad.undoManager->undo();
    main.drain();
    ad.undoManager->undo();
    main.drain();
    EXPECT_EQ(storedName(words[0]), "storm");
    EXPECT_EQ(storedName(words[1]), "storm");
}

// A kept value that a later write has replaced is never sent again over it; the later write being
// stored is the sign that there is room, and what is kept goes at once, without waiting out the
// pause. A second full-disk spell tells the user again.
TEST_F(TranscriptWriterTest, ALaterWriteReplacesWhatWasKeptAndSendsTheRestAtOnce)
{
    diskFull = true;
    rename(words[0], "gale");
    writer.updateWord(*words[1], {{"favorite", true}});
    main.drain();
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);

    diskFull = false;
    rename(words[0], "calm");
    main.drain();
    EXPECT_EQ(storedName(words[0]), "calm");
    EXPECT_TRUE(backend.value("transcripts/T/words/W2/favorite").toBool());
    EXPECT_FALSE(ad.transcriptWritesKept);

    diskFull = true;
    rename(words[1], "rain");
    main.drain();
    EXPECT_EQ(alerts.shownAlerts().size(), 2u);
    EXPECT_EQ(words[1]->name(), "rain");
}

// Changes kept when the account signs out are not sent under the next account's name.
TEST_F(TranscriptWriterTest, ChangesKeptWhenTheAccountSignsOutAreDropped)
{
    diskFull = true;
    rename(words[0], "gale");
    main.drain();
    ad.currentUser = qv::User{"U2", "u2@example.com", true};
    diskFull = false;
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(storedName(words[0]), "storm");
    EXPECT_FALSE(ad.transcriptWritesKept);
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
}

// With a journal, every change is on this computer's disk under its account as soon as it is made,
// the value typed last for a key with what was seen before the first, in the order made; a
// sign-out leaves it there; a later session (another writer on another client, as after a
// restart) sends it only once that account signs in, never under another, and the journal is
// emptied as it is stored.
TEST_F(TranscriptWriterTest, KeptChangesOutliveTheSessionInTheirAccountsJournal)
{
    KeptChangesJournal journal(folder.path().toStdString() + "/kept");
    auto kept = [&] {
        journal.flush();
        return journal.load("U1").changes;
    };
    writer.setJournal(&journal);
    writer.accountSignedIn("U1");
    diskFull = true;
    rename(words[0], "gale");
    writer.updateWord(*words[1], {{"favorite", true}});
    main.drain();
    rename(words[0], "calm");
    main.drain();
    ASSERT_TRUE(ad.transcriptWritesKept);
    const std::string w1 = ad.wordsMetadataRef.child("W1").path().toString();
    const std::string w2 = ad.wordsMetadataRef.child("W2").path().toString();
    const qv::DatabaseValue seen = qv::DatabaseValue::object({{"name", "storm"}, {"favorite", false}});
    EXPECT_EQ(kept(), (std::vector<KeptChangesJournal::Change>{{w2, "favorite", true, seen}, {w1, "name", "calm", seen}}));

    ad.currentUser.reset();
    writer.accountSignedOut();
    EXPECT_FALSE(ad.transcriptWritesKept);
    EXPECT_EQ(kept().size(), 2u);

    diskFull = false;
    qv::DatabaseClient later{backend, main};
    AppDelegate next;
    next.fbRef = later.root();
    next.undoManager = std::make_shared<qv::UndoManager>(main);
    TranscriptWriter again{next, main, alerts};
    again.setJournal(&journal);
    next.currentUser = qv::User{"U2", "u2@example.com", true};
    again.accountSignedIn("U2");
    journal.flush();
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(storedName(words[0]), "storm");
    EXPECT_FALSE(next.transcriptWritesKept);
    EXPECT_EQ(kept().size(), 2u);

    next.currentUser = qv::User{"U1", "u1@example.com", true};
    again.accountSignedIn("U1");
    journal.flush();
    main.drain();
    EXPECT_EQ(storedName(words[0]), "calm");
    EXPECT_TRUE(backend.value("transcripts/T/words/W2/favorite").toBool());
    EXPECT_FALSE(next.transcriptWritesKept);
    journal.flush();
    EXPECT_FALSE(std::filesystem::exists(journal.fileOf("U1")));
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);

    // Sent once: nothing goes again, even to a full disk.
    diskFull = true;
    refusedCommits = 0;
    main.advance(10 * 60);
    EXPECT_EQ(refusedCommits, 0);
}

// A kept change goes again only to a record that still holds what this computer saw before it: a
// word changed elsewhere meanwhile keeps the newer text, the user is told which change was not
// applied, and the journal lets it go; the kept change of another command is stored.
TEST_F(TranscriptWriterTest, AKeptChangeIsNotAppliedOverAValueChangedElsewhere)
{
    KeptChangesJournal journal(folder.path().toStdString() + "/kept");
    writer.setJournal(&journal);
    writer.accountSignedIn("U1");
    diskFull = true;
    rename(words[0], "gale");
    main.drain();
    rename(words[1], "calm");
    main.drain();
    ASSERT_TRUE(ad.transcriptWritesKept);

    diskFull = false;
    backend.setValue("transcripts/T/words/W1/name", "squall");
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(storedName(words[0]), "squall");
    EXPECT_EQ(storedName(words[1]), "calm");
    EXPECT_FALSE(ad.transcriptWritesKept);
    ASSERT_EQ(alerts.shownAlerts().size(), 2u);
    EXPECT_EQ(alerts.shownAlerts()[1].messageText, "Some kept changes were not applied");
    EXPECT_TRUE(alerts.shownAlerts()[1].informativeText.contains(QString::fromUtf8("\u201Cgale\u201D")))
        << alerts.shownAlerts()[1].informativeText.toStdString();
    journal.flush();
    EXPECT_FALSE(std::filesystem::exists(journal.fileOf("U1")));
}

// Kept changes go again in the order they were made, not in the order of their records' paths:
// another computer watching the words sees the second word's change stored before the first's.
TEST_F(TranscriptWriterTest, KeptChangesGoAgainInTheOrderMade)
{
    diskFull = true;
    rename(words[1], "calm");
    main.drain();
    rename(words[0], "gale");
    main.drain();
    ASSERT_TRUE(ad.transcriptWritesKept);

    qv::DatabaseClient elsewhere{backend, main};
    std::vector<std::string> seen;
    qv::DatabaseValue before;
    elsewhere.reference("transcripts/T/words").observe(qv::DatabaseEvent::Value, [&](const qv::DataSnapshot& now) {
        for (const char* uuid : {"W1", "W2"})
            if (!before.isNull() && now.value().child(uuid) != before.child(uuid))
                seen.push_back(now.value().child(uuid).child("name").toString());
        before = now.value();
    });
    main.drain();
    diskFull = false;
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(seen, (std::vector<std::string>{"calm", "gale"}));
}

// A journal whose folder cannot be written says so, once, while changes are kept: the flag the
// quit and the log-out ask by is set; once it can be written again, it holds every kept change.
TEST_F(TranscriptWriterTest, AJournalThatCannotBeWrittenIsToldAndWrittenWholeOnceItCan)
{
    const std::filesystem::path kept = folder.path().toStdString() + "/kept";
    ASSERT_TRUE(qv::replaceFile(kept, "a file where the folder goes").empty());
    KeptChangesJournal journal(kept);
    writer.setJournal(&journal);
    writer.accountSignedIn("U1");
    diskFull = true;
    rename(words[0], "gale");
    journal.flush();
    main.drain();
    ASSERT_TRUE(ad.transcriptWritesKept);
    EXPECT_TRUE(ad.keptChangesNotOnDisk);
    ASSERT_EQ(alerts.shownAlerts().size(), 2u);
    EXPECT_EQ(alerts.shownAlerts()[1].messageText, "The changes cannot be kept on this computer");
    EXPECT_TRUE(alerts.shownAlerts()[1].informativeText.endsWith("but they are lost if the program ends before that."))
        << alerts.shownAlerts()[1].informativeText.toStdString();

    rename(words[1], "calm");
    journal.flush();
    main.drain();
    EXPECT_EQ(alerts.shownAlerts().size(), 2u);

    std::filesystem::remove(kept);
    main.advance(TranscriptWriter::kFirstResendSeconds);
    journal.flush();
    main.drain();
    EXPECT_FALSE(ad.keptChangesNotOnDisk);
    EXPECT_TRUE(ad.transcriptWritesKept);
    EXPECT_EQ(journal.load("U1").changes.size(), 2u);
}

// What cannot be read of a journal (a last line cut short by a power cut, a line of something
// else, anything not a file where the file goes) is set aside beside it, never written over; the
// lines that can be read are still kept, and the reading says how many could not be.
TEST_F(TranscriptWriterTest, OnlyWhatCannotBeReadOfAJournalIsSetAside)
{
    const std::filesystem::path kept = folder.path().toStdString() + "/kept";
    const std::string good = "{\"key\":\"name\",\"path\":\"transcripts/T/words/W1\",\"seen\":\"storm\",\"value\":\"gale\"}\n";
    const std::string cut = "{\"path\":\"transcripts/T/words/W2\",\"key\":\"na";
    struct Case {
        const char* what;
        std::string text;
        std::size_t unreadable;
        std::string aside;
    } cases[] = {
        {"a last line cut short", good + cut, 1, cut + "\n"},
        {"a line of something else", "[1,2]\n" + good, 1, "[1,2]\n"},
        {"a line without its key", good + "{\"path\":\"x\"}\n", 1, "{\"path\":\"x\"}\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::filesystem::remove_all(kept);
        KeptChangesJournal journal(kept);
        ASSERT_TRUE(qv::replaceFile(journal.fileOf("U1"), test.text).empty());
        KeptChangesJournal::Contents read;
        journal.open("U1", [&](KeptChangesJournal::Contents contents) { read = std::move(contents); });
        journal.flush();
        EXPECT_EQ(read.unreadable, test.unreadable);
        EXPECT_EQ(read.changes, (std::vector<KeptChangesJournal::Change>{{"transcripts/T/words/W1", "name", "gale", "storm"}}));
        EXPECT_EQ(qv::readFile(journal.fileOf("U1")), good);
        EXPECT_EQ(qv::readFile(journal.fileOf("U1").string() + ".damaged"), test.aside);
    }

    std::filesystem::remove_all(kept);
    KeptChangesJournal journal(kept);
    std::filesystem::create_directories(journal.fileOf("U1") / "inside");
    journal.keep("U1", {{"transcripts/T/words/W1", "name", "gale", "storm"}});
    journal.flush();
    EXPECT_EQ(qv::readFile(journal.fileOf("U1")), good);
    EXPECT_TRUE(std::filesystem::is_directory(journal.fileOf("U1").string() + ".damaged/inside"));
    // An account's identifier is kept within the folder whatever it holds.
    EXPECT_EQ(journal.fileOf("../x/y").parent_path(), kept);
}

// The disk fills while a round of changes is appended: the round is cut off again, so the file
// holds exactly what it held, whole lines only, and the failure is told once; once there is room,
// the next round writes the file whole with every change kept.
TEST_F(TranscriptWriterTest, AJournalOnAFullDiskKeepsWhatItHeldWhole)
{
    const std::filesystem::path kept = folder.path().toStdString() + "/kept";
    KeptChangesJournal journal(kept);
    std::vector<std::string> told;
    journal.setStatusObserver([&](const std::string&, const std::string& error) { told.push_back(error); });
    journal.keep("U1", {{"transcripts/T/words/W1", "name", "gale", "storm"}});
    journal.flush();
    const std::optional<std::string> before = qv::readFile(journal.fileOf("U1"));
    ASSERT_TRUE(before);
    std::vector<KeptChangesJournal::Change> round;
    for (int i = 0; i < 200; ++i)
        round.push_back({"transcripts/T/words/X" + std::to_string(i), "name", std::string(40, 'x'), "storm"});
    {
        qv::test::FullDisk full(kept, 100);
        journal.keep("U1", round);
        journal.flush();
    }
    EXPECT_EQ(qv::readFile(journal.fileOf("U1")), before);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].empty());

    journal.keep("U1", {{"transcripts/T/words/W2", "name", "calm", "storm"}});
    journal.flush();
    const KeptChangesJournal::Contents contents = journal.load("U1");
    EXPECT_EQ(contents.changes.size(), 202u);
    EXPECT_EQ(contents.unreadable, 0u);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1].empty());
}

// Each change adds a line and each stored change one more, but the file is written anew, short,
// long before it holds many more lines than changes kept; once all are stored it is gone.
TEST_F(TranscriptWriterTest, AJournalStaysTheSizeOfWhatItKeeps)
{
    KeptChangesJournal journal(folder.path().toStdString() + "/kept");
    const std::string path = "transcripts/T/words/W1";
    for (int round = 0; round < 20'000; ++round) {
        journal.keep("U1", {{path, "name", "gale " + std::to_string(round), "storm"}});
        if (round % 100 == 0)
            journal.flush();
    }
    journal.keep("U1", {{"transcripts/T/words/W2", "name", "calm", "storm"}});
    journal.flush();
    const std::optional<std::string> text = qv::readFile(journal.fileOf("U1"));
    ASSERT_TRUE(text);
    EXPECT_LT(std::count(text->begin(), text->end(), '\n'), 2'000);
    EXPECT_EQ(journal.load("U1").changes,
              (std::vector<KeptChangesJournal::Change>{{path, "name", "gale 19999", "storm"}, {"transcripts/T/words/W2", "name", "calm", "storm"}}));
    journal.stored("U1", path, {"name"}, 0);
    journal.stored("U1", "transcripts/T/words/W2", {"name"}, 0);
    journal.flush();
    EXPECT_FALSE(std::filesystem::exists(journal.fileOf("U1")));
}

// The journal's answers and ends: a stored key ends only the changes up to the one answered; a
// journal emptied or written anew keeps the lines another program added to the same file; what a
// rewrite cut short by a kill left beside the file is cleared at the next start.
TEST_F(TranscriptWriterTest, AJournalEndsOnlyWhatItWasToldOfAndKeepsAnotherProgramsLines)
{
    const std::filesystem::path kept = folder.path().toStdString() + "/kept";
    const std::string w1 = "transcripts/T/words/W1", w2 = "transcripts/T/words/W2";
    ASSERT_TRUE(qv::replaceFile(kept / "U1.jsonl.tmp-a1B2c3", "{\"path\":").empty());
    KeptChangesJournal journal(kept);
    KeptChangesJournal::Change gale{w1, "name", "gale", "storm", "c1", 5};
    journal.keep("U1", {gale});
    journal.stored("U1", w1, {"name"}, 4);
    journal.flush();
    EXPECT_FALSE(std::filesystem::exists(kept / "U1.jsonl.tmp-a1B2c3"));
    EXPECT_EQ(journal.load("U1").changes, std::vector<KeptChangesJournal::Change>{gale});
    EXPECT_EQ(journal.load("U1").changes.front().command, "c1");

    {
        KeptChangesJournal another(kept);
        another.keep("U1", {{w2, "name", "calm", "storm", "c9", 1}});
        another.flush();
    }
    journal.stored("U1", w1, {"name"}, 5);
    journal.flush();
    EXPECT_EQ(journal.load("U1").changes,
              (std::vector<KeptChangesJournal::Change>{{w2, "name", "calm", "storm", "c9", 0}}));
}

// A refusal that can never succeed takes the change back and says why, in the service's words.
TEST_F(TranscriptWriterTest, ARefusalThatCannotSucceedTakesTheChangeBackWithTheServicesReason)
{
    // A key the database refuses stands for any write that no retry can store.
    words[0]->uuid = "bad.key";
    rename(words[0], "gale");
    main.drain();
    EXPECT_EQ(words[0]->name(), "storm");
    EXPECT_FALSE(ad.transcriptWritesKept);
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].messageText, "Word Editing Error");
    EXPECT_TRUE(alerts.shownAlerts()[0].informativeText.startsWith("The change could not be saved and has been taken back: "))
        << alerts.shownAlerts()[0].informativeText.toStdString();
    EXPECT_GT(alerts.shownAlerts()[0].informativeText.size(), 60);
}

// A transcript of more words than one turn writes, for commands that change them all.
class ManyWordsTest : public TranscriptWriterTest {
protected:
    static constexpr std::size_t kCount = 2 * TranscriptWriter::kWritesPerTurn + TranscriptWriter::kWritesPerTurn / 2;

    ManyWordsTest()
    {
        std::vector<qv::DatabaseValue::Entry> stored;
        for (std::size_t i = 0; i < kCount; ++i) {
            auto word = std::make_shared<QVWord>();
            word->uuid = QString("M%1").arg(i, 4, 10, QChar('0'));
            word->setName("storm");
            many.push_back(word);
            stored.emplace_back(word->uuid.toStdString(), qv::DatabaseValue::object({{"name", "storm"}}));
        }
        backend.updateChildValues("transcripts/T/words", stored);
        main.drain();
    }

    // A command renaming every word, in one turn.
    void renameAll(const QString& name)
    {
        for (const auto& word : many) {
            word->setName(name);
            writer.updateWord(*word, {{"name", name.toStdString()}});
        }
    }

    std::vector<std::string> storedNames() const
    {
        std::vector<std::string> names;
        for (const auto& word : many)
            names.push_back(storedName(word));
        return names;
    }

    std::vector<std::shared_ptr<QVWord>> many;
};

// A command on more records than a turn writes sends the rest in the turns after it, in the order
// made: a change made meanwhile to a record still waiting, and a second command in the same turn,
// land after it, never under it. Until the last is answered the writes count as in flight (the
// quit waits for them).
TEST_F(ManyWordsTest, ACommandOnManyRecordsIsWrittenInTheOrderMadeOverTheTurnsAfterIt)
{
    renameAll("gale");
    renameAll("calm");
    EXPECT_TRUE(writer.hasWritesInFlight());
    EXPECT_TRUE(writer.hasUnsavedChanges());
    // Queued behind the command's first rounds, as a keystroke in the next turn is.
    main.async([&] {
        many.back()->setName("squall");
        writer.updateWord(*many.back(), {{"name", "squall"}});
    });
    main.drain();
    std::vector<std::string> expected(kCount, "calm");
    expected.back() = "squall";
    EXPECT_EQ(storedNames(), expected);
    EXPECT_FALSE(writer.hasWritesInFlight());
    EXPECT_FALSE(writer.hasUnsavedChanges());
    EXPECT_FALSE(ad.transcriptWritesKept);
}

// Every change of such a command is in the journal as its turn ends, before most of them have been
// sent; and a writer that ends right then (the program's end) leaves none of them out. With the
// service's disk full all are kept, the user told once, and all stored once there is room.
TEST_F(ManyWordsTest, EveryChangeOfACommandOnManyRecordsIsJournaledAndKept)
{
    KeptChangesJournal journal(folder.path().toStdString() + "/kept");
    auto journaled = [&] {
        journal.flush();
        std::set<std::string> names;
        for (const auto& change : journal.load("U1").changes)
            names.insert(change.path + "=" + change.value.toString());
        return names;
    };
    std::set<std::string> all;
    for (const auto& word : many)
        all.insert("transcripts/T/words/" + word->uuid.toStdString() + "=gale");
    {
        TranscriptWriter ending{ad, main, alerts};
        ending.setJournal(&journal);
        ending.accountSignedIn("U1");
        diskFull = true;
        for (const auto& word : many)
            ending.updateWord(*word, {{"name", "gale"}});
    }
    EXPECT_EQ(journaled(), all);
    main.drain();

    writer.setJournal(&journal);
    writer.accountSignedIn("U1");
    journal.flush();
    main.drain();
    renameAll("gale");
    main.drain();
    EXPECT_EQ(journaled(), all);
    EXPECT_TRUE(ad.transcriptWritesKept);
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(storedNames(), std::vector<std::string>(kCount, "storm"));

    diskFull = false;
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(storedNames(), std::vector<std::string>(kCount, "gale"));
    EXPECT_FALSE(ad.transcriptWritesKept);
    EXPECT_TRUE(journaled().empty());
}

// A change queued behind another of the same record is seen over it: the first stored and the
// second kept, the second is this computer's own when sent again, not a change made elsewhere.
TEST_F(ManyWordsTest, AChangeQueuedBehindAnotherOfItsRecordIsSeenOverIt)
{
    const auto middle = many[TranscriptWriter::kWritesPerTurn + TranscriptWriter::kWritesPerTurn / 2];
    // The disk fills once the middle word's new name is written, before the next turn writes more.
    client.reference("transcripts/T/words/" + middle->uuid.toStdString() + "/name")
        .observe(qv::DatabaseEvent::Value, [&](const qv::DataSnapshot& name) {
            if (name.value().toString() == "gale")
                diskFull = true;
        });
    main.drain();
    renameAll("gale");
    writer.updateWord(*middle, {{"favorite", true}});
    main.drain();
    ASSERT_TRUE(ad.transcriptWritesKept);
    ASSERT_EQ(storedName(middle), "gale");

    diskFull = false;
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(storedNames(), std::vector<std::string>(kCount, "gale"));
    EXPECT_TRUE(backend.value("transcripts/T/words/" + middle->uuid.toStdString() + "/favorite").toBool());
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_FALSE(ad.transcriptWritesKept);
}

// A kept command on more records than one write holds goes again in parts, each judged whole by
// the service: one record changed elsewhere in the first part keeps that part from being applied,
// and the command's later parts are not sent.
TEST_F(ManyWordsTest, ACommandKeptOnManyRecordsIsNotAppliedWhenItsFirstPartFindsARecordChangedElsewhere)
{
    diskFull = true;
    renameAll("gale");
    main.drain();
    ASSERT_TRUE(ad.transcriptWritesKept);

    diskFull = false;
    const std::size_t changed = TranscriptWriter::kWritesPerTurn - 1;
    backend.setValue("transcripts/T/words/" + many[changed]->uuid.toStdString() + "/name", "squall");
    main.advance(TranscriptWriter::kLongestResendSeconds);
    std::vector<std::string> expected(kCount, "storm");
    expected[changed] = "squall";
    EXPECT_EQ(storedNames(), expected);
    EXPECT_FALSE(ad.transcriptWritesKept);
    ASSERT_EQ(alerts.shownAlerts().size(), 2u);
    EXPECT_EQ(alerts.shownAlerts()[1].messageText, "Some kept changes were not applied");
}

// A command on every record, then a second in the next turn, while the service stores the first
// part of the first command and then nothing more: the answer to that part ends nothing of the
// second command, which the journal keeps whole for the next start, as it would across a kill.
TEST_F(ManyWordsTest, AnAnswerEndsOnlyTheChangeItAnswers)
{
    KeptChangesJournal journal(folder.path().toStdString() + "/kept");
    writer.setJournal(&journal);
    writer.accountSignedIn("U1");
    journal.flush();
    main.drain();
    roomFor = 1;
    renameAll("gale");
    main.async([&] { renameAll("calm"); });
    main.drain();
    ASSERT_EQ(storedName(many.front()), "gale");
    ASSERT_EQ(storedName(many.back()), "storm");

    journal.flush();
    std::map<std::string, std::string> kept;
    for (const auto& change : journal.load("U1").changes)
        kept[change.path] = change.value.toString();
    std::map<std::string, std::string> expected;
    for (const auto& word : many)
        expected["transcripts/T/words/" + word->uuid.toStdString()] = "calm";
    EXPECT_EQ(kept, expected);
    EXPECT_TRUE(writer.hasUnsavedChanges());

    diskFull = false;
    roomFor = -1;
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(storedNames(), std::vector<std::string>(kCount, "calm"));
    journal.flush();
    EXPECT_FALSE(std::filesystem::exists(journal.fileOf("U1")));
}

// Two computers of one account on one service, the first with its journal: the first corrects a
// word with its line down (a correction marks the old word's record taken out and adds the new
// word's), the second changes the same word meanwhile, on line.
enum class Second { Corrects, EditsInPlace };
enum class Return { LineBack, NextStart };

class TwoComputersTest : public TranscriptWriterTest {
protected:
    TwoComputersTest()
    {
        other.fbRef = otherClient.root();
        other.wordsMetadataRef = otherClient.reference("transcripts/T/words");
        other.undoManager = std::make_shared<qv::UndoManager>(main);
        other.currentUser = ad.currentUser;
        ad.fbRef = client.root();
        writer.setJournal(&journal);
        writer.accountSignedIn("U1");
        journal.flush();
        main.drain();
    }

    // One command, in one turn: `old` taken out, `fresh` added with `name`.
    static void correct(TranscriptWriter& by, AppDelegate& on, const char* old, const char* fresh, const char* name)
    {
        by.updateRecord(on.wordsMetadataRef.child(old), {{"deleted", true}}, {});
        by.updateRecord(on.wordsMetadataRef.child(fresh), {{"name", name}, {"favorite", false}}, {});
    }

    // The words the service holds that are not taken out, by name.
    std::multiset<std::string> liveWords() const
    {
        std::multiset<std::string> live;
        const qv::DatabaseValue stored = backend.value("transcripts/T/words");
        for (const auto child : stored.children())
            if (!child.value.child("deleted").toBool())
                live.insert(child.value.child("name").toString());
        return live;
    }

    // The first computer's line comes back, or, as after an end with its line down, a new
    // session starts on line with the same journal (the ended one stays off line for good).
    void comeBack(Return back)
    {
        if (back == Return::LineBack) {
            client.goOnline();
            main.drain();
            return;
        }
        qv::DatabaseClient later{backend, main};
        AppDelegate next;
        next.fbRef = later.root();
        next.undoManager = std::make_shared<qv::UndoManager>(main);
        next.currentUser = ad.currentUser;
        TranscriptWriter again{next, main, alerts};
        again.setJournal(&journal);
        again.accountSignedIn("U1");
        journal.flush();
        main.drain();
        EXPECT_FALSE(again.hasUnsavedChanges());
    }

    KeptChangesJournal journal{folder.path().toStdString() + "/kept"};
    qv::DatabaseClient otherClient{backend, main};
    AppDelegate other;
    TranscriptWriter otherWriter{other, main, alerts};
};

struct ElsewhereCase {
    Second second;
    Return back;
    std::multiset<std::string> words;
};

class ChangedElsewhereTest : public TwoComputersTest, public ::testing::WithParamInterface<ElsewhereCase> {};

// Whether the first computer's line comes back or it starts again with its journal, its
// correction is judged as one against the word as the service holds it when the write arrives:
// none of it is written, the second computer's version stays whole (one word where one stood),
// and the first is told which word was not applied.
TEST_P(ChangedElsewhereTest, ACorrectionOfAWordChangedElsewhereIsNotAppliedAndIsNamed)
{
    const ElsewhereCase& c = GetParam();
    client.goOffline();
    correct(writer, ad, "W1", "N1", "alfaa");
    main.drain();
    if (c.second == Second::Corrects)
        correct(otherWriter, other, "W1", "N2", "betaa");
    else
        otherWriter.updateRecord(other.wordsMetadataRef.child("W1"), {{"name", "Ow"}}, {});
    main.drain();

    comeBack(c.back);
    EXPECT_EQ(liveWords(), c.words);
    EXPECT_TRUE(backend.value("transcripts/T/words/N1").isNull());
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    const qv::Alert& alert = alerts.shownAlerts().back();
    EXPECT_EQ(alert.messageText, "Some kept changes were not applied");
    EXPECT_TRUE(alert.informativeText.contains(QString::fromUtf8("\u201Calfaa\u201D"))) << alert.informativeText.toStdString();
    journal.flush();
    EXPECT_FALSE(std::filesystem::exists(journal.fileOf("U1")));
}

INSTANTIATE_TEST_SUITE_P(BothWaysBothReturns, ChangedElsewhereTest,
                         ::testing::Values(ElsewhereCase{Second::Corrects, Return::LineBack, {"betaa", "storm"}},
                                           ElsewhereCase{Second::Corrects, Return::NextStart, {"betaa", "storm"}},
                                           ElsewhereCase{Second::EditsInPlace, Return::LineBack, {"Ow", "storm"}},
                                           ElsewhereCase{Second::EditsInPlace, Return::NextStart, {"Ow", "storm"}}));

// With nothing changed elsewhere, a correction made with the line down is stored whole once it
// comes back, and one kept at an end is stored whole at the next start: exactly once each.
TEST_F(TwoComputersTest, ACorrectionNobodyElseTouchedIsStoredWholeOnce)
{
    for (const Return back : {Return::LineBack, Return::NextStart}) {
        SCOPED_TRACE(int(back));
        backend.setValue("transcripts/T/words", qv::DatabaseValue::object({
            {"W1", qv::DatabaseValue::object({{"name", "storm"}, {"favorite", false}})},
        }));
        main.drain();
        client.goOffline();
        correct(writer, ad, "W1", "N1", "alfaa");
        main.drain();
        comeBack(back);
        EXPECT_EQ(liveWords(), std::multiset<std::string>{"alfaa"});
        EXPECT_TRUE(backend.value("transcripts/T/words/W1/deleted").toBool());
        EXPECT_TRUE(alerts.shownAlerts().empty());
        journal.flush();
        EXPECT_FALSE(std::filesystem::exists(journal.fileOf("U1")));
    }
}

// A file's record is shared with what others write beside the user's change (who has it open, its
// status): a rename made with the line down is judged by its own key, so that it is stored over a
// record whose presence changed meanwhile, and refused, the newer name kept, over a rename made
// elsewhere.
TEST_F(TwoComputersTest, AFileRenamedWithTheLineDownIsJudgedByItsNameAlone)
{
    struct Case {
        const char* elsewhere;
        qv::DatabaseValue value;
        const char* stored;
        std::size_t alerts;
    };
    const Case cases[] = {
        {"users_online/U2", qv::DatabaseValue(true), "harbour call", 0},
        {"status", qv::DatabaseValue(std::int64_t{4}), "harbour call", 0},
        {"name", qv::DatabaseValue("pier call"), "pier call", 1},
    };
    for (const Return back : {Return::LineBack, Return::NextStart})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.elsewhere) + (back == Return::LineBack ? ", line back" : ", next start"));
            const std::size_t shownBefore = alerts.shownAlerts().size();
            backend.setValue("files/F", qv::DatabaseValue::object({{"name", "quay call"}, {"status", std::int64_t{2}}}));
            const qv::DatabaseReference record = client.reference("files/F");
            record.observe(qv::DatabaseEvent::Value, [](const qv::DataSnapshot&) {});
            main.drain();
            client.goOffline();
            writer.updateRecord(record, {{"name", "harbour call"}}, {});
            main.drain();
            otherClient.reference("files/F").child(c.elsewhere).setValue(c.value);
            main.drain();

            comeBack(back);
            EXPECT_EQ(backend.value("files/F/name").toString(), c.stored);
            EXPECT_EQ(alerts.shownAlerts().size() - shownBefore, c.alerts);
            record.removeAllObservers();
        }
}

// A speakers subsystem writing through the same writer, on a transcript of the two words in one
// range of Ann's, with no table or window around it.
class SpeakerWritesTest : public TranscriptWriterTest {
protected:
    SpeakerWritesTest()
    {
        ad.transcriptWrites = &writer;
        ad.speakersMetadataRef = client.reference("transcripts/T/speakers");
        ann->uuid = "S1", ann->name = "Ann", ann->color = "purple", ann->rangeCount = 1;
        ad.speakers.add(ann);
        range->uuid = "R1", range->speaker = ann;
        ad.speakerRanges.add(range);
        backend.setValue("transcripts/T/speakers/S1", qv::DatabaseValue::object({{"name", "Ann"}, {"color", "purple"}}));
        backend.setValue("transcripts/T/speaker_ranges/R1", qv::DatabaseValue::object({{"speaker", "S1"}, {"start", 0}}));
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i]->start = std::int64_t(i) * 1000;
            words[i]->end = words[i]->start + 900;
            words[i]->speakerRange = range;
            ad.words.add(words[i]);
        }
        main.drain();
    }

    qv::DatabaseValue stored(const std::string& path) const { return backend.value("transcripts/T/" + path); }

    std::shared_ptr<QVSpeaker> ann = std::make_shared<QVSpeaker>();
    std::shared_ptr<QVSpeakerRange> range = std::make_shared<QVSpeakerRange>();
    qv::speakers::TablelessSpeakerHost host;
    qv::speakers::SpeakersController speakers{ad, main, alerts, host};
};

// While the disk is full a word is corrected, a speaker renamed, and a range with a new speaker
// added at the second word: the speakers' changes stay on screen like the word's, the one telling
// covers them all, every kept record goes again in the same rounds, and once there is room each is
// stored, the new records whole.
TEST_F(SpeakerWritesTest, SpeakerChangesTheServiceCannotStoreAreKeptWithTheWordsAndStoredOnceThereIsRoom)
{
    diskFull = true;
    rename(words[0], "gale");
    main.drain();
    speakers.records().editSpeakerNameFinish(ann, "Anna");
    main.drain();
    ad.currentWord = words[1];
    ad.currentWordIndex = 1;
    speakers.ranges().addSpeakerRangeAutoSelect(false);
    main.drain();
    const std::shared_ptr<QVSpeakerRange> added = ad.pendingNewSpeakerRange;
    ASSERT_NE(added, nullptr);
    speakers.assignment().changeSpeakerRange(added, nullptr, qv::speakers::kChangeNewSpeaker, false);
    main.drain();
    ASSERT_NE(added->speaker, ann);
    const std::string newSpeaker = added->speaker->uuid.toStdString();

    EXPECT_EQ(ann->name, "Anna");
    EXPECT_EQ(words[0]->name(), "gale.");
    EXPECT_EQ(ad.speakerRanges.size(), 2u);
    EXPECT_EQ(added->speaker->name, "New Speaker");
    EXPECT_TRUE(ad.undoManager->canUndo());
    EXPECT_TRUE(ad.transcriptWritesKept);
    EXPECT_EQ(stored("speakers/S1/name").toString(), "Ann");
    EXPECT_TRUE(stored("speakers/" + newSpeaker).isNull());
    EXPECT_TRUE(stored("speaker_ranges/" + added->uuid.toStdString()).isNull());
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].messageText, "The change is not saved yet");

    // One round sends the four kept records after the first pause, one write per command (the
    // word; Ann; the new range with its new speaker), the next round after twice that.
    refusedCommits = 0;
    main.advance(TranscriptWriter::kFirstResendSeconds);
    EXPECT_EQ(refusedCommits, 3);
    main.advance(2 * TranscriptWriter::kFirstResendSeconds);
    EXPECT_EQ(refusedCommits, 6);
    EXPECT_EQ(ann->name, "Anna");
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);

    diskFull = false;
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(stored("speakers/S1/name").toString(), "Anna");
    EXPECT_EQ(stored("speakers/" + newSpeaker),
              qv::DatabaseValue::object({{"color", added->speaker->color.toStdString()}, {"name", "New Speaker"}}));
    EXPECT_EQ(stored("speaker_ranges/" + added->uuid.toStdString()),
              qv::DatabaseValue::object({{"speaker", newSpeaker}, {"start", 1000}}));
    EXPECT_EQ(storedName(words[0]), "gale.");
    EXPECT_FALSE(ad.transcriptWritesKept);
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
}

// A speaker write refused for a reason no retry can mend is not kept, nor taken back: it is told
// as the speakers tell it, and the change stays on screen with its undo step.
TEST_F(SpeakerWritesTest, ASpeakerRefusalThatCannotSucceedIsToldAsBefore)
{
    // A key the database refuses stands for any write that no retry can store.
    ann->uuid = "bad.key";
    speakers.records().editSpeakerNameFinish(ann, "Anna");
    main.drain();
    EXPECT_EQ(ann->name, "Anna");
    EXPECT_TRUE(ad.undoManager->canUndo());
    EXPECT_FALSE(ad.transcriptWritesKept);
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].messageText, "Speaker Editing Error");
    EXPECT_EQ(alerts.shownAlerts()[0].informativeText, "A change could not be saved. Reopen the transcript to see what is stored.");
    main.advance(TranscriptWriter::kLongestResendSeconds);
    EXPECT_EQ(alerts.shownAlerts().size(), 1u);
}

}  // namespace
