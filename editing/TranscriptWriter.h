// Writes transcript changes to the open file's database nodes with only the changed keys: the word
// commands' own, and those of the other subsystems (the speakers') through TranscriptWrites. The
// records a command changes (a correction removes one word record and adds another) go as one
// conditional write, made only where every record still holds what this computer showed before
// the command (a record the command adds: that there is none), which the service judges as it
// applies the write: all of it or none. A record changed elsewhere meanwhile keeps the newer
// version whole, none of that command's records is written, and the user is told which words
// were not applied. A command that changes more records than one turn writes goes in parts of
// that many records, each judged whole, in the turns right after it, in the order made, so that
// the window answers throughout; the journal has all of them as the command's turn ends. A write
// the database refuses is not left unsaid. One the service could not store (its disk full) is
// kept: the change stays on screen with its undo step, the user is told in the service's words,
// once for every change kept until all are stored, and the write is sent again, after a growing
// pause, until it is stored. Given a journal, every change is also on this computer's disk,
// under its account, from the moment it is made until the service has it: it outlives the program
// and a sign-out, and is sent again, in the order it was made, command by command under the same
// condition, once that account signs in here again. The journal is the one keeper of these
// writes: the database client does not also keep them on disk. When the journal cannot be
// written while changes are kept, the user is told that they are lost if the program ends first.
// Any other refusal can never succeed. A word command's change is taken back on screen (the
// newest undo step is undone, or redone when the refused write was an undo) and the user is told;
// the refusal of another subsystem's write goes to that subsystem's own answer. Main thread only.
#pragma once

#include "editing/KeptChangesJournal.h"
#include "model/TranscriptWrites.h"
#include "platform/foundation/Dispatcher.h"
#include "platform/rtdb/DatabaseReference.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class AppDelegate;
class QVSpeakerRange;
class QVWord;

namespace qv {
class AlertPresenter;
}  // namespace qv

class TranscriptWriter final : public TranscriptWrites {
public:
    TranscriptWriter(AppDelegate& ad, qv::Dispatcher& mainQueue, qv::AlertPresenter& alerts);
    ~TranscriptWriter() override;
    TranscriptWriter(const TranscriptWriter&) = delete;
    TranscriptWriter& operator=(const TranscriptWriter&) = delete;

    // transcripts/<file>/words/<uuid> gets `values`.
    void updateWord(const QVWord& word, qv::DatabaseUpdate values);
    // transcripts/<file>/speaker_ranges/<uuid> gets `values`.
    void updateSpeakerRange(const QVSpeakerRange& range, qv::DatabaseUpdate values);
    // TranscriptWrites.
    void updateRecord(const qv::DatabaseReference& record, qv::DatabaseUpdate values,
                      qv::DatabaseCompletion refused) override;
    // The editing trace, whole, under debug_character_editing/<user uid>/<push id>.
    void uploadTrace(const QString& trace);

    // Where changes are kept on this computer; none keeps them in memory only. The journal
    // outlives this writer and the main queue outlives the journal.
    void setJournal(KeptChangesJournal* journal);
    // `uid` is signed in (and is ad.currentUser): what this computer keeps for it is sent again.
    void accountSignedIn(const std::string& uid);
    // The account signed out: what was kept of its changes stays in its journal, not in this
    // session, and so do its writes the database client takes back unanswered (SignedOff).
    void accountSignedOut();
    // The account `uid` is gone (closed): what this computer kept of its changes is dropped, and
    // so are its writes taken back unanswered.
    void forgetAccount(const std::string& uid);
    // Changes of the signed-in account are kept unsaved, not yet sent or not yet answered.
    bool hasUnsavedChanges() const
    {
        return !kept_.empty() || !resending_.empty() || !group_.empty() || !inFlight_.empty() || !queued_.empty();
    }
    // Writes not yet sent or not yet answered.
    bool hasWritesInFlight() const { return !group_.empty() || !inFlight_.empty() || !queued_.empty(); }

    // Pauses before a kept write is sent again: the first, and the longest the pause grows to.
    static constexpr double kFirstResendSeconds = 2;
    static constexpr double kLongestResendSeconds = 60;
    // Kept records sent again in one turn of the main thread, the rest in the turns after.
    static constexpr std::size_t kResendsPerTurn = 100;
    // Records a change writes in one turn of the main thread: a command that changes more has
    // the rest written, in the order made, in the turns right after it.
    static constexpr std::size_t kWritesPerTurn = 100;
    // A turn that writes records of those turns after a command, or sends kept ones again, ends
    // after this long even short of its count (a busy machine, a slow line): the window answers
    // in between.
    static constexpr std::chrono::milliseconds kRoundTime{20};

private:
    enum class Origin { Command, Undo, Redo, Revert, Resend };
    // The record as this computer saw it before its first change not yet stored (null when absent;
    // nothing when unknown).
    using Seen = std::optional<qv::DatabaseValue>;
    struct Batch {
        std::uint64_t id;
        Origin origin;
    };
    // Keys of one record whose refused values are kept to be sent again, for the account that
    // made them. `refused` answers a refusal that can never succeed: the subsystem's own answer
    // given with the latest write kept here, or none for the word commands' taking back.
    struct Kept {
        qv::DatabaseReference node;
        qv::DatabaseUpdate values;
        std::string uid;
        qv::DatabaseCompletion refused;
        // The latest write whose keys are held here, so that they go again in the order made.
        std::uint64_t sequence = 0;
        Seen seen;
        // The command of the latest write held here: the records a command changed together are
        // applied together or not at all.
        std::string command;
    };
    // One conditional write in flight: the records of one command (or part of one).
    struct Group {
        Batch batch;
        std::vector<Kept> records;
    };
    // A record's change as made, waiting for its turn to be written.
    // By record path, of the records with changes queued: the record as shown before the
    // latest of them, that change (until another is queued for it) and how many they are.
    struct Waiting {
        qv::DatabaseValue shown;
        const qv::DatabaseUpdate* last = nullptr;
        std::size_t count = 0;
    };
    struct Queued {
        qv::DatabaseReference node;
        // Its entry in `waiting_` (whose elements keep their place).
        std::pair<const std::string, Waiting>* waiting;
        qv::DatabaseUpdate values;
        Batch batch;
        std::string uid;
        qv::DatabaseCompletion refused;
        Seen seen;
        std::uint64_t sequence;
    };
    Batch currentBatch() const;
    // The name of the command a batch made, unique across this computer's runs, which the journal
    // keeps so that a command's records are sent again together.
    std::string commandOf(const Batch& batch) const;
    // Takes a change as it is made: into the journal at the end of the turn, and to the database
    // at once, or, past the first kWritesPerTurn records of a turn, kWritesPerTurn records a turn
    // in the turns after it, in the order made.
    void queue(qv::DatabaseReference node, qv::DatabaseUpdate values, qv::DatabaseCompletion refused);
    // Runs sendQueuedRound in a turn of its own.
    void scheduleQueuedRound();
    void sendQueuedRound();
    // Writes the first `count` changes queued.
    void sendQueued(std::size_t count);
    // Hands the journal the changes made in this turn.
    void keepTurnsChanges();
    // Adds the change of `uid`'s that `batch` made (journaled already, unless a resend), numbered
    // `sequence`, to the conditional write of its command, `seen` being its record as seen before
    // it (or before its first change not yet stored).
    void write(const qv::DatabaseReference& node, qv::DatabaseUpdate values, Batch batch, const std::string& uid,
               qv::DatabaseCompletion refused, Seen seen, std::uint64_t sequence, const std::string& command);
    // Sends the records gathered for one command as one conditional write.
    void sendGroup();
    // The service's answer to the conditional write `id`: `found` holds, on a conflict, what it
    // held at each record's path.
    void groupAnswered(std::uint64_t id, const qv::DatabaseResult& error, const qv::DatabaseUpdate& found);
    // Ends a record of a command refused as its records were changed elsewhere, to be named.
    void notSent(const Kept& record);
    // Sends kept records of `resending_` again, kResendsPerTurn of them this turn, the rest after.
    void resendRound();
    void answered(Batch batch, std::uint64_t sequence, const Kept& write, const qv::DatabaseResult& error);
    // The record at `path` as this computer saw it before its first change not yet stored: as kept
    // with that change, or else `shown`, the record as shown now.
    Seen seenBefore(const std::string& path, const qv::DatabaseValue& shown) const;
    // Drops the record of `write` as the latest write of its keys.
    void forget(std::uint64_t sequence, const Kept& write);
    // Keeps the keys of `write` that no later write has replaced; false when there are none.
    bool keep(std::uint64_t sequence, const Kept& write);
    void scheduleResend();
    void resend();
    // Ends the spell of kept changes once none is left unstored.
    void endIfAllStored();
    void refused(Batch batch, const QString& message);
    std::string signedInUid() const;
    // The journal of `uid` read at its sign-in: its changes are sent again.
    void takeKept(const std::string& uid, KeptChangesJournal::Contents contents);
    // The journal of `uid` cannot be written (`error`), or can again (`error` empty).
    void journalStatus(const std::string& uid, const std::string& error);
    // Tells the user, once, when changes are kept that this computer's disk does not hold.
    void tellIfNotOnDisk();
    // Tells the user that changes were not applied as their records were changed elsewhere,
    // naming the words typed in them.
    void notApplied(std::vector<QString> words);
    // The same, once for all the records not applied that the turn before heard of.
    void tellNotApplied();

    AppDelegate& ad_;
    qv::Dispatcher& mainQueue_;
    qv::AlertPresenter& alerts_;
    // Writes of one turn of the main queue form one batch: the writes of one undo step.
    std::shared_ptr<std::uint64_t> turn_ = std::make_shared<std::uint64_t>(0);
    std::deque<Queued> queued_;
    std::unordered_map<std::string, Waiting> waiting_;
    bool sendScheduled_ = false;
    // The records written at once in the turn `writtenTurn_`.
    std::uint64_t writtenTurn_ = 0;
    std::size_t writtenInTurn_ = 0;
    // The changes of this turn not yet handed to the journal, all of the account `journalUid_`.
    std::vector<KeptChangesJournal::Change> journalTurn_;
    std::string journalUid_;
    // A round of kept writes was due while changes waited in the queue: it goes once they are sent.
    bool resendAfterQueue_ = false;
    std::uint64_t lastWrittenTurn_ = 0;
    std::set<std::uint64_t> reportedTurns_;
    bool reverting_ = false;

    // Every write is numbered; "<record path>/<key>" -> the number of the latest unanswered write
    // of that key, so that a refusal answered late never brings back a value written over since.
    std::uint64_t sequence_ = 0;
    std::map<std::string, std::uint64_t> latest_;
    // By record path.
    std::map<std::string, Kept> kept_;
    // By record path, of the records with a write the service could not store and none stored
    // since: the record as the service holds it (as seen before that write).
    std::map<std::string, Seen> unstored_;
    // The records gathered for the next conditional write, all of the command `groupCommand_`.
    std::vector<Kept> group_;
    // By record path, its place in `group_`.
    std::unordered_map<std::string, std::size_t> grouped_;
    Batch groupBatch_{};
    std::string groupCommand_;
    // The conditional writes sent and not yet answered, by number.
    std::uint64_t groups_ = 0;
    std::map<std::uint64_t, Group> inFlight_;
    // Kept records being sent again, command by command, a round of them a turn.
    std::deque<Kept> resending_;
    bool resendRoundScheduled_ = false;
    // The write of a part of the command `awaitedCommand_` whose answer the next part waits for.
    std::uint64_t awaitedPart_ = 0;
    std::string awaitedCommand_;
    // Records not applied as they were changed elsewhere, and the words typed in them, told once
    // the turn that heard of them ends.
    std::size_t skippedRecords_ = 0;
    std::vector<QString> skipped_;
    bool tellScheduled_ = false;
    // Commands a part of which was refused as its records were changed elsewhere: their parts
    // not sent yet are not sent.
    std::set<std::string> refusedCommands_;
    // Tells commands of this run apart from those of earlier runs kept in the journal.
    std::string run_;
    std::size_t resendsUnanswered_ = 0;
    double resendPause_ = kFirstResendSeconds;
    qv::TimerId resendTimer_ = 0;
    // The user has been told that changes are kept unsaved, and is not told again until they are
    // stored.
    bool toldKept_ = false;
    KeptChangesJournal* journal_ = nullptr;
    // Accounts closed in this session: nothing of theirs is journaled again.
    std::set<std::string> forgotten_;
    // Why the signed-in account's journal cannot be written; empty while it can.
    std::string journalError_;
    bool toldNotOnDisk_ = false;
};
