#include "editing/TranscriptWriter.h"

#include "model/AppDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/Alert.h"

#include <algorithm>

namespace {

std::string keyPath(const qv::DatabaseReference& node, const std::string& key)
{
    return node.path().toString() + "/" + key;
}

// The service's message as a clause to go inside a sentence: without its closing full stop.
QString asClause(const std::string& message)
{
    QString clause = QString::fromStdString(message).trimmed();
    while (clause.endsWith('.'))
        clause.chop(1);
    return clause;
}

}  // namespace

TranscriptWriter::TranscriptWriter(AppDelegate& ad, qv::Dispatcher& mainQueue, qv::AlertPresenter& alerts)
    : ad_(ad), mainQueue_(mainQueue), alerts_(alerts)
{
    std::weak_ptr<std::uint64_t> turn = turn_;
    mainQueue.addTurnEndObserver([turn] {
        if (auto counter = turn.lock())
            ++*counter;
    });
}

TranscriptWriter::~TranscriptWriter()
{
    if (resendTimer_)
        mainQueue_.cancel(resendTimer_);
}

TranscriptWriter::Batch TranscriptWriter::currentBatch() const
{
    Origin origin = Origin::Command;
    if (reverting_)
        origin = Origin::Revert;
    else if (ad_.undoManager && ad_.undoManager->isUndoing())
        origin = Origin::Undo;
    else if (ad_.undoManager && ad_.undoManager->isRedoing())
        origin = Origin::Redo;
    return {*turn_, origin};
}

void TranscriptWriter::updateWord(const QVWord& word, qv::DatabaseUpdate values)
{
    write(ad_.wordsMetadataRef.child(word.uuid.toStdString()), std::move(values), currentBatch().origin, {});
}

void TranscriptWriter::updateSpeakerRange(const QVSpeakerRange& range, qv::DatabaseUpdate values)
{
    write(ad_.speakerRangesMetadataRef.child(range.uuid.toStdString()), std::move(values), currentBatch().origin, {});
}

void TranscriptWriter::updateRecord(const qv::DatabaseReference& record, qv::DatabaseUpdate values,
                                    qv::DatabaseCompletion refused)
{
    write(record, std::move(values), currentBatch().origin, std::move(refused));
}

void TranscriptWriter::uploadTrace(const QString& trace)
{
    if (!ad_.currentUser)
        return;
    ad_.fbRef.child("debug_character_editing")
        .child(ad_.currentUser->uid)
        .childByAutoId()
        .setValue(qv::DatabaseValue(trace.toStdString()));
}

void TranscriptWriter::write(const qv::DatabaseReference& node, qv::DatabaseUpdate values, Origin origin,
                             qv::DatabaseCompletion refused)
{
    const Batch batch{*turn_, origin};
    if (origin != Origin::Resend)
        lastWrittenTurn_ = batch.id;
    const std::uint64_t sequence = ++sequence_;
    // This write replaces what was kept of the same keys.
    const auto kept = kept_.find(node.path().toString());
    for (const auto& entry : values) {
        latest_[keyPath(node, entry.first)] = sequence;
        if (kept != kept_.end())
            std::erase_if(kept->second.values, [&](const auto& held) { return held.first == entry.first; });
    }
    if (kept != kept_.end() && kept->second.values.empty())
        kept_.erase(kept);
    if (origin == Origin::Resend)
        ++resendsUnanswered_;
    // The node and values wait here, not in the completion: the database client holds the
    // completion, and a node held there would hold the client itself.
    inFlight_.emplace(sequence, Kept{node, values, signedInUid(), std::move(refused), sequence});
    std::weak_ptr<std::uint64_t> alive = turn_;
    node.updateChildValues(values, [this, alive, batch, sequence](const qv::DatabaseResult& error) {
        if (!alive.lock())
            return;
        const auto sent = inFlight_.find(sequence);
        if (sent == inFlight_.end())
            return;
        const Kept write = std::move(sent->second);
        inFlight_.erase(sent);
        answered(batch, sequence, write, error);
    });
    // While changes are kept the service is likely to refuse this one too: it is on disk before
    // its answer comes.
    if (ad_.transcriptWritesKept)
        journal(signedInUid());
}

void TranscriptWriter::answered(Batch batch, std::uint64_t sequence, const Kept& write, const qv::DatabaseResult& error)
{
    if (batch.origin == Origin::Resend)
        --resendsUnanswered_;
    // SignedOff: the client took the write back unsent as its account signed out, which the
    // writer may hear before it hears of the sign-out.
    const bool otherAccount = (!write.uid.empty() && write.uid != signedInUid()) ||
                              (error && error->code == qv::DatabaseErrorCode::SignedOff);
    if (error && (error->code == qv::DatabaseErrorCode::StorageFailed || otherAccount)) {
        if (otherAccount) {
            // Its account signed out meanwhile: the session now signed in is not told of it. One
            // the client took back unsent waits on disk for the account's next sign-in here.
            forget(sequence, write);
            if (error->code == qv::DatabaseErrorCode::SignedOff)
                journalForLater(write);
            else
                qv::logWarning("a transcript write of an account signed out since was not stored: " + error->message);
            endIfAllStored();
            return;
        }
        qv::logWarning("transcript write kept to be sent again: " + error->message);
        if (keep(sequence, write) && !toldKept_) {
            toldKept_ = true;
            qv::Alert alert;
            alert.style = qv::AlertStyle::Warning;
            alert.messageText = qv::localizedString("The change is not saved yet");
            alert.informativeText = qv::localizedString("The service said: %1. The change stays in the transcript and "
                                                        "is saved as soon as the service can store it.")
                                        .arg(asClause(error->message));
            alerts_.beginSheet(alert, {});
        }
        journal(write.uid);
        scheduleResend();
        return;
    }
    forget(sequence, write);
    if (error && write.refused)
        write.refused(error);
    else if (error)
        refused(batch, asClause(error->message));
    else if (!kept_.empty() && !resendsUnanswered_)
        resend();  // a write was stored: the service has room again for what was kept
    endIfAllStored();
    journal(write.uid);
}

void TranscriptWriter::forget(std::uint64_t sequence, const Kept& write)
{
    for (const auto& entry : write.values) {
        const auto latest = latest_.find(keyPath(write.node, entry.first));
        if (latest != latest_.end() && latest->second == sequence)
            latest_.erase(latest);
    }
}

void TranscriptWriter::endIfAllStored()
{
    if (!kept_.empty() || resendsUnanswered_)
        return;
    toldKept_ = false;
    resendPause_ = kFirstResendSeconds;
    ad_.transcriptWritesKept = false;
}

bool TranscriptWriter::keep(std::uint64_t sequence, const Kept& write)
{
    Kept& kept = kept_[write.node.path().toString()];
    kept.node = write.node;
    kept.uid = write.uid;
    bool added = false;
    for (const auto& entry : write.values) {
        const auto latest = latest_.find(keyPath(write.node, entry.first));
        if (latest == latest_.end() || latest->second != sequence)
            continue;
        latest_.erase(latest);
        std::erase_if(kept.values, [&](const auto& held) { return held.first == entry.first; });
        kept.values.push_back(entry);
        added = true;
    }
    if (kept.values.empty()) {
        kept_.erase(write.node.path().toString());
        return false;
    }
    if (added) {
        kept.refused = write.refused;
        kept.sequence = sequence;
    }
    ad_.transcriptWritesKept = true;
    return true;
}

void TranscriptWriter::scheduleResend()
{
    if (resendTimer_ || kept_.empty())
        return;
    std::weak_ptr<std::uint64_t> alive = turn_;
    resendTimer_ = mainQueue_.after(resendPause_, [this, alive] {
        if (!alive.lock())
            return;
        resendTimer_ = 0;
        // Each round that finds no room waits twice as long for the next.
        resendPause_ = std::min(resendPause_ * 2, kLongestResendSeconds);
        resend();
    });
}

void TranscriptWriter::resend()
{
    if (resendTimer_) {
        mainQueue_.cancel(resendTimer_);
        resendTimer_ = 0;
    }
    // The journal is written once all are sent: written on each, it would hold only those sent so far.
    resending_ = true;
    for (auto& [path, kept] : std::exchange(kept_, {})) {
        // Another account's session must not write them, nor be told of them; the journal keeps
        // them for their own account's next sign-in on this computer.
        if (signedInUid().empty() || signedInUid() != kept.uid) {
            qv::logWarning("transcript changes kept unsaved wait for their account to sign in again (" + path + ")");
            continue;
        }
        write(kept.node, std::move(kept.values), Origin::Resend, std::move(kept.refused));
    }
    resending_ = false;
    endIfAllStored();
    journal(signedInUid());
}

void TranscriptWriter::accountSignedIn(const std::string& uid)
{
    if (!journal_ || uid.empty() || uid != signedInUid())
        return;
    const std::vector<KeptChangesJournal::Entry> entries = journal_->load(uid);
    journalUid_ = uid;
    journalHeld_ = !entries.empty();
    if (entries.empty())
        return;
    qv::logInfo("sending again the transcript changes this computer kept for the account: " +
                std::to_string(entries.size()) + " record(s)");
    for (const auto& entry : entries) {
        Kept& kept = kept_[entry.path];
        kept.node = ad_.fbRef.child(entry.path);
        kept.uid = uid;
        kept.sequence = ++sequence_;
        for (const auto& value : entry.values) {
            std::erase_if(kept.values, [&](const auto& held) { return held.first == value.first; });
            kept.values.push_back(value);
        }
    }
    ad_.transcriptWritesKept = true;
    resend();
}

void TranscriptWriter::accountSignedOut()
{
    if (!kept_.empty())
        qv::logWarning("transcript changes kept unsaved wait for their account to sign in again on this computer");
    kept_.clear();
    if (resendTimer_) {
        mainQueue_.cancel(resendTimer_);
        resendTimer_ = 0;
    }
    toldKept_ = false;
    resendPause_ = kFirstResendSeconds;
    ad_.transcriptWritesKept = false;
    journalUid_.clear();
    journalHeld_ = false;
}

void TranscriptWriter::forgetAccount(const std::string& uid)
{
    forgotten_.insert(uid);
    if (!journal_)
        return;
    const std::string error = journal_->save(uid, {});
    if (!error.empty())
        qv::logError("the kept transcript changes of a closed account cannot be removed: " + error);
}

void TranscriptWriter::journalForLater(const Kept& write)
{
    if (!journal_ || write.uid.empty() || forgotten_.count(write.uid)) {
        qv::logWarning("a transcript write of an account signed out since is dropped unsent");
        return;
    }
    std::vector<KeptChangesJournal::Entry> entries = journal_->load(write.uid);
    const std::string path = write.node.path().toString();
    for (auto& entry : entries)
        if (entry.path == path)
            std::erase_if(entry.values, [&](const auto& held) {
                return std::any_of(write.values.begin(), write.values.end(),
                                   [&](const auto& value) { return value.first == held.first; });
            });
    std::erase_if(entries, [](const auto& entry) { return entry.values.empty(); });
    entries.push_back({path, write.values});
    const std::string error = journal_->save(write.uid, entries);
    if (!error.empty())
        qv::logError("a transcript write of an account signed out since cannot be kept on this computer: " + error);
}

void TranscriptWriter::keepUnansweredForLater()
{
    ending_ = true;
    if (!inFlight_.empty())
        journal(signedInUid());
}

std::string TranscriptWriter::signedInUid() const { return ad_.currentUser ? ad_.currentUser->uid : std::string(); }

void TranscriptWriter::journal(const std::string& uid)
{
    // Only the signed-in account's changes are all in memory: another's journal stays as it is.
    if (!journal_ || resending_ || uid.empty() || uid != signedInUid() || uid != journalUid_)
        return;
    if (!ad_.transcriptWritesKept && !journalHeld_ && !ending_)
        return;
    struct Held {
        std::uint64_t sequence;
        std::string path;
        qv::DatabaseValue::Entry value;
    };
    // The latest value of each key, kept or in flight.
    std::map<std::string, Held> latest;
    auto hold = [&](std::uint64_t sequence, const Kept& write) {
        const std::string path = write.node.path().toString();
        for (const auto& value : write.values) {
            Held& held = latest.try_emplace(path + "/" + value.first, Held{0, {}, {}}).first->second;
            if (held.sequence <= sequence)
                held = {sequence, path, value};
        }
    };
    for (const auto& [path, kept] : kept_)
        if (kept.uid == uid)
            hold(kept.sequence, kept);
    if (ad_.transcriptWritesKept || ending_)
        for (const auto& [sequence, sent] : inFlight_)
            if (sent.uid == uid)
                hold(sequence, sent);
    std::vector<Held> ordered;
    for (auto& [key, held] : latest)
        ordered.push_back(std::move(held));
    std::stable_sort(ordered.begin(), ordered.end(), [](const Held& a, const Held& b) { return a.sequence < b.sequence; });
    std::vector<KeptChangesJournal::Entry> entries;
    for (auto& held : ordered) {
        if (entries.empty() || entries.back().path != held.path)
            entries.push_back({held.path, {}});
        entries.back().values.push_back(std::move(held.value));
    }
    const std::string error = journal_->save(uid, entries);
    if (!error.empty())
        qv::logError("kept transcript changes cannot be written to this computer's disk: " + error);
    journalHeld_ = !entries.empty() || !error.empty();
}

void TranscriptWriter::refused(Batch batch, const QString& message)
{
    qv::logError(("transcript write refused: " + message).toStdString());
    // A refused revert follows a refusal the user has already been told about.
    if (batch.origin == Origin::Revert || !reportedTurns_.insert(batch.id).second)
        return;
    // Only the newest change can be taken back without undoing later ones on top of it; a kept
    // write sent again belongs to a change that may long have others on top of it.
    const bool newest = batch.origin != Origin::Resend && batch.id == lastWrittenTurn_;
    const auto& undo = ad_.undoManager;
    bool reverted = false;
    if (newest && undo) {
        reverting_ = true;
        if ((batch.origin == Origin::Command || batch.origin == Origin::Redo) && undo->canUndo()) {
            undo->undo();
            reverted = true;
        } else if (batch.origin == Origin::Undo && undo->canRedo()) {
            undo->redo();
            reverted = true;
        }
        reverting_ = false;
    }
    qv::Alert alert;
    alert.style = qv::AlertStyle::Critical;
    alert.messageText = qv::localizedString("Word Editing Error");
    alert.informativeText = reverted
        ? qv::localizedString("The change could not be saved and has been taken back: %1.").arg(message)
        : qv::localizedString("A change could not be saved: %1. Reopen the transcript to see what is stored.").arg(message);
    alerts_.beginSheet(alert, {});
}
