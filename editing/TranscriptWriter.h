// Writes transcript changes to the open file's database nodes, one update per changed record
// with only the changed keys: the word commands' own, and those of the other subsystems (the
// speakers') through TranscriptWrites. A write the database refuses is not left unsaid. One the
// service could not store (its disk full) is kept: the change stays on screen with its undo step,
// the user is told in the service's words, once for every change kept until all are stored, and
// the write is sent again, after a growing pause, until it is stored. Given a journal, what is kept
// is also written to this computer's disk, under its account, as it is kept: it outlives the
// program and a sign-out, and is sent again once that account signs in here again. Any other refusal can never succeed. A word command's change is taken back on screen (the
// newest undo step is undone, or redone when the refused write was an undo) and the user is told;
// the refusal of another subsystem's write goes to that subsystem's own answer. Main thread only.
#pragma once

#include "editing/KeptChangesJournal.h"
#include "model/TranscriptWrites.h"
#include "platform/foundation/Dispatcher.h"
#include "platform/rtdb/DatabaseReference.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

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

    // Where kept changes are written on this computer; none keeps them in memory only.
    void setJournal(const KeptChangesJournal* journal) { journal_ = journal; }
    // `uid` is signed in (and is ad.currentUser): what this computer keeps for it is sent again.
    void accountSignedIn(const std::string& uid);
    // The account signed out: what was kept of its changes stays in its journal, not in this
    // session, and so do its writes the database client takes back unanswered (SignedOff).
    void accountSignedOut();
    // The account `uid` is gone (closed): what this computer kept of its changes is dropped, and
    // so are its writes taken back unanswered.
    void forgetAccount(const std::string& uid);
    // Changes of the signed-in account are kept unsaved or not yet answered.
    bool hasUnsavedChanges() const { return !kept_.empty() || !inFlight_.empty(); }
    // Writes sent and not yet answered.
    bool hasWritesInFlight() const { return !inFlight_.empty(); }
    // The program ends: from now on the signed-in account's writes not yet answered are kept in
    // its journal too, as refused ones are, so that an end before the service answers leaves them
    // for that account's next sign-in here; each answer still takes its write out.
    void keepUnansweredForLater();

    // Pauses before a kept write is sent again: the first, and the longest the pause grows to.
    static constexpr double kFirstResendSeconds = 2;
    static constexpr double kLongestResendSeconds = 60;

private:
    enum class Origin { Command, Undo, Redo, Revert, Resend };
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
        // The latest write whose keys are held here, so that the journal keeps the order.
        std::uint64_t sequence = 0;
    };
    Batch currentBatch() const;
    void write(const qv::DatabaseReference& node, qv::DatabaseUpdate values, Origin origin,
               qv::DatabaseCompletion refused);
    void answered(Batch batch, std::uint64_t sequence, const Kept& write, const qv::DatabaseResult& error);
    // Drops the record of `write` as the latest write of its keys.
    void forget(std::uint64_t sequence, const Kept& write);
    // Keeps the keys of `write` that no later write has replaced; false when there are none.
    bool keep(std::uint64_t sequence, const Kept& write);
    void scheduleResend();
    void resend();
    // Ends the spell of kept changes once none is left unstored.
    void endIfAllStored();
    void refused(Batch batch, const QString& message);
    // Writes what is kept for the signed-in account `uid`, and, while anything is kept, its writes
    // not yet answered, to the journal.
    void journal(const std::string& uid);
    std::string signedInUid() const;
    // Adds `write` to the journal of its account, which is not signed in.
    void journalForLater(const Kept& write);

    AppDelegate& ad_;
    qv::Dispatcher& mainQueue_;
    qv::AlertPresenter& alerts_;
    // Writes of one turn of the main queue form one batch: the writes of one undo step.
    std::shared_ptr<std::uint64_t> turn_ = std::make_shared<std::uint64_t>(0);
    std::uint64_t lastWrittenTurn_ = 0;
    std::set<std::uint64_t> reportedTurns_;
    bool reverting_ = false;

    // Every write is numbered; "<record path>/<key>" -> the number of the latest unanswered write
    // of that key, so that a refusal answered late never brings back a value written over since.
    std::uint64_t sequence_ = 0;
    std::map<std::string, std::uint64_t> latest_;
    // By record path.
    std::map<std::string, Kept> kept_;
    // The writes sent and not yet answered, by sequence.
    std::map<std::uint64_t, Kept> inFlight_;
    std::size_t resendsUnanswered_ = 0;
    double resendPause_ = kFirstResendSeconds;
    qv::TimerId resendTimer_ = 0;
    // The user has been told that changes are kept unsaved, and is not told again until they are
    // stored.
    bool toldKept_ = false;
    const KeptChangesJournal* journal_ = nullptr;
    // The account whose journal was read at its sign-in: only its journal is written, as only its
    // kept changes are all in memory. Its journal may hold changes: written at each answer until empty.
    std::string journalUid_;
    bool journalHeld_ = false;
    // Accounts closed in this session: nothing of theirs is journaled again.
    std::set<std::string> forgotten_;
    // Kept changes are being sent again: the journal is written once all are.
    bool resending_ = false;
    // The program ends: writes not yet answered are journaled whatever else is kept.
    bool ending_ = false;
};
