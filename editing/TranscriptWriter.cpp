#include "editing/TranscriptWriter.h"

#include "model/AppDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UndoManager.h"
#include "platform/rtdb/ValueCheck.h"
#include "platform/rtdb/ValueJson.h"
#include "platform/ui/Alert.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

std::string keyPath(const qv::DatabaseReference& node, const std::string& key)
{
    return node.path().toString() + "/" + key;
}

// A word's or speaker range's record, under transcripts/<file>/, as opposed to a file's record.
bool isTranscriptRecord(const std::string& path)
{
    return path.starts_with("transcripts/");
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
    std::random_device random;
    char name[20];
    std::snprintf(name, sizeof name, "%08x%08x", random(), random());
    run_ = name;
    std::weak_ptr<std::uint64_t> turn = turn_;
    mainQueue.addTurnEndObserver([this, turn] {
        if (auto counter = turn.lock()) {
            keepTurnsChanges();
            sendGroup();
            ++*counter;
        }
    });
}

TranscriptWriter::~TranscriptWriter()
{
    keepTurnsChanges();
    sendQueued(queued_.size());
    sendGroup();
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

std::string TranscriptWriter::commandOf(const Batch& batch) const { return run_ + "-" + std::to_string(batch.id); }

void TranscriptWriter::updateWord(const QVWord& word, qv::DatabaseUpdate values)
{
    queue(ad_.wordsMetadataRef.child(word.uuid.toStdString()), std::move(values), {});
}

void TranscriptWriter::updateSpeakerRange(const QVSpeakerRange& range, qv::DatabaseUpdate values)
{
    queue(ad_.speakerRangesMetadataRef.child(range.uuid.toStdString()), std::move(values), {});
}

void TranscriptWriter::updateRecord(const qv::DatabaseReference& record, qv::DatabaseUpdate values,
                                    qv::DatabaseCompletion refused)
{
    queue(record, std::move(values), std::move(refused));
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

void TranscriptWriter::queue(qv::DatabaseReference node, qv::DatabaseUpdate values, qv::DatabaseCompletion refused)
{
    const Batch batch = currentBatch();
    lastWrittenTurn_ = batch.id;
    std::string uid = signedInUid();
    std::string path = node.path().toString();
    // The record as shown once the changes waiting before this one are written.
    auto waiting = waiting_.find(path);
    qv::DatabaseValue shown;
    if (waiting == waiting_.end()) {
        shown = node.shownValue();
        // A change gathered for the next write, not yet with the database client, is shown too.
        if (const auto grouped = grouped_.find(path); grouped != grouped_.end())
            for (const auto& [key, value] : group_[grouped->second].values)
                shown = shown.withValueAt(qv::DatabasePath::parse(key), value);
    } else {
        Waiting& record = waiting->second;
        for (const auto& [key, value] : *std::exchange(record.last, nullptr))
            record.shown = record.shown.withValueAt(qv::DatabasePath::parse(key), value);
        shown = record.shown;
    }
    Seen seen = seenBefore(path, shown);
    // Numbered as made, so that the answer to an earlier write of the same keys, however late,
    // ends nothing of this one.
    const std::uint64_t sequence = ++sequence_;
    for (const auto& entry : values)
        latest_[keyPath(node, entry.first)] = sequence;
    if (journal_ && !uid.empty() && !forgotten_.count(uid)) {
        // On this computer's disk before the service answers: a change on screen outlives a kill.
        // The journal takes the changes of a turn together, at its end.
        if (uid != journalUid_)
            keepTurnsChanges();
        journalUid_ = uid;
        for (const auto& [key, value] : values)
            journalTurn_.push_back({path, key, value, seen, commandOf(batch), sequence});
    }
    // The first records of a turn are written at once, as long as none waits before them.
    if (batch.id != writtenTurn_) {
        writtenTurn_ = batch.id;
        writtenInTurn_ = 0;
    }
    if (queued_.empty() && writtenInTurn_ < kWritesPerTurn) {
        ++writtenInTurn_;
        write(node, std::move(values), batch, uid, std::move(refused), std::move(seen), sequence, commandOf(batch));
        return;
    }
    if (waiting == waiting_.end())
        waiting = waiting_.emplace(std::move(path), Waiting{std::move(shown), nullptr, 0}).first;
    Queued& queued = queued_.emplace_back(
        Queued{std::move(node), &*waiting, std::move(values), batch, std::move(uid), std::move(refused), std::move(seen),
               sequence});
    waiting->second.last = &queued.values;
    ++waiting->second.count;
    if (!sendScheduled_)
        scheduleQueuedRound();
}

void TranscriptWriter::scheduleQueuedRound()
{
    sendScheduled_ = true;
    std::weak_ptr<std::uint64_t> alive = turn_;
    mainQueue_.async([this, alive] {
        if (alive.lock())
            sendQueuedRound();
    });
}

void TranscriptWriter::sendQueuedRound()
{
    sendScheduled_ = false;
    const auto deadline = std::chrono::steady_clock::now() + kRoundTime;
    for (std::size_t sent = 0; sent < kWritesPerTurn && !queued_.empty(); ++sent) {
        if (sent && std::chrono::steady_clock::now() >= deadline)
            break;
        sendQueued(1);
    }
    sendGroup();
    if (queued_.empty()) {
        if (std::exchange(resendAfterQueue_, false))
            resend();
        return;
    }
    // The rest in the next turns: the window answers in between.
    scheduleQueuedRound();
}

void TranscriptWriter::sendQueued(std::size_t count)
{
    for (; count && !queued_.empty(); --count) {
        Queued next = std::move(queued_.front());
        queued_.pop_front();
        if (--next.waiting->second.count == 0)
            waiting_.erase(next.waiting->first);
        write(next.node, std::move(next.values), next.batch, next.uid, std::move(next.refused), std::move(next.seen),
              next.sequence, commandOf(next.batch));
    }
}

void TranscriptWriter::keepTurnsChanges()
{
    if (journalTurn_.empty())
        return;
    if (journal_)
        journal_->keep(journalUid_, std::exchange(journalTurn_, {}));
    journalTurn_.clear();
}

void TranscriptWriter::write(const qv::DatabaseReference& node, qv::DatabaseUpdate values, Batch batch,
                             const std::string& uid, qv::DatabaseCompletion refused, Seen seen, std::uint64_t sequence,
                             const std::string& command)
{
    // This write replaces what was kept of the same keys. Made over a change the service did not
    // store, it is judged by what the service held before that change.
    const std::string path = node.path().toString();
    if (const auto unstored = unstored_.find(path); unstored != unstored_.end() && unstored->second)
        seen = unstored->second;
    const auto kept = kept_.find(path);
    for (const auto& entry : values)
        if (kept != kept_.end())
            std::erase_if(kept->second.values, [&](const auto& held) { return held.first == entry.first; });
    if (kept != kept_.end() && kept->second.values.empty())
        kept_.erase(kept);
    // One write holds one command's records, and no more than a turn writes. A record the
    // database would refuse (a bad key) goes alone, so that its refusal is its own.
    std::vector<qv::DatabaseWrite> checked;
    const bool refusable = qv::checkUpdate(node.path(), values, checked).has_value();
    if (!group_.empty() && (refusable || command != groupCommand_ || group_.size() >= kWritesPerTurn ||
                            group_.front().uid != uid))
        sendGroup();
    groupCommand_ = command;
    groupBatch_ = batch;
    if (refusedCommands_.count(command)) {
        // Another part of its command was refused: this part is not sent either.
        notSent(Kept{node, std::move(values), uid, {}, sequence, std::move(seen), command});
        return;
    }
    if (const auto grouped = grouped_.find(path); grouped != grouped_.end()) {
        Kept& held = group_[grouped->second];
        // The same record twice in one command: one change, its keys the latest of each, under
        // the number of the latest, and judged by what was seen before the first.
        for (auto& entry : values) {
            std::erase_if(held.values, [&](const auto& was) { return was.first == entry.first; });
            held.values.push_back(std::move(entry));
        }
        for (const auto& entry : held.values)
            if (auto latest = latest_.find(keyPath(node, entry.first)); latest != latest_.end() && latest->second == held.sequence)
                latest->second = sequence;
        held.sequence = sequence;
        if (refused)
            held.refused = std::move(refused);
        return;
    }
    grouped_.emplace(path, group_.size());
    group_.push_back(Kept{node, std::move(values), uid, std::move(refused), sequence, std::move(seen), command});
    if (refusable)
        sendGroup();
}

void TranscriptWriter::sendGroup()
{
    if (group_.empty())
        return;
    std::vector<Kept> records = std::exchange(group_, {});
    grouped_.clear();
    const Batch batch = groupBatch_;
    const qv::DatabaseReference root = records.front().node.root();
    qv::DatabaseUpdate values;
    qv::DatabaseUpdate expected;
    for (const Kept& record : records) {
        const std::string path = record.node.path().toString();
        for (const auto& [key, value] : record.values)
            values.emplace_back(path + "/" + key, value);
        if (!record.seen)
            continue;
        // A transcript's record as seen, whole: a record the command adds must still be absent,
        // one it changes must hold every key as seen (a key changed elsewhere is a change of the
        // word). Any other record (a file's) is shared with what others write beside the user's
        // change (who has it open, its status): only the keys this change writes must be as seen.
        if (isTranscriptRecord(path)) {
            expected.emplace_back(path, *record.seen);
            continue;
        }
        for (const auto& entry : record.values) {
            const qv::DatabaseValue* was = record.seen->find(entry.first);
            expected.emplace_back(path + "/" + entry.first, was ? *was : qv::DatabaseValue());
        }
    }
    if (batch.origin == Origin::Resend)
        ++resendsUnanswered_;
    const std::uint64_t id = ++groups_;
    // The records wait here, not in the completion: the database client holds the completion,
    // and a node held there would hold the client itself.
    inFlight_.emplace(id, Group{batch, std::move(records)});
    std::weak_ptr<std::uint64_t> alive = turn_;
    root.updateChildValuesIf(
        expected, values,
        [this, alive, id](const qv::DatabaseResult& error, const qv::DatabaseUpdate& found) {
            if (alive.lock())
                groupAnswered(id, error, found);
        },
        qv::WriteKeeper::Caller);
}

void TranscriptWriter::groupAnswered(std::uint64_t id, const qv::DatabaseResult& error, const qv::DatabaseUpdate& found)
{
    const auto sent = inFlight_.find(id);
    if (sent == inFlight_.end())
        return;
    Group group = std::move(sent->second);
    inFlight_.erase(sent);
    if (group.batch.origin == Origin::Resend)
        --resendsUnanswered_;
    if (id == awaitedPart_) {
        // The rest of the round, after this answer is taken in.
        awaitedPart_ = 0;
        std::weak_ptr<std::uint64_t> alive = turn_;
        mainQueue_.async([this, alive] {
            if (alive.lock() && !resending_.empty() && !resendRoundScheduled_ && !awaitedPart_)
                resendRound();
        });
    }
    if (!error || error->code != qv::DatabaseErrorCode::Conflict) {
        for (const Kept& record : group.records)
            answered(group.batch, record.sequence, record, error);
        return;
    }
    // What the service held at each record. The write was applied already (an earlier sending
    // was stored, its answer lost at an end) only when every record is as this write makes it; a
    // record as seen before a change of this computer's the service has not stored yet has the
    // write kept, to go again with that change; any other record not as seen (also one made as
    // this write makes it, by another computer's change) was changed elsewhere.
    std::map<std::string, qv::DatabaseValue> held;
    for (const auto& [path, value] : found)
        held.emplace(path, value);
    bool applied = true;
    bool elsewhere = false;
    bool ownUnstored = false;
    for (const Kept& record : group.records) {
        const std::string path = record.node.path().toString();
        if (!record.seen)
            continue;
        // A file's record was judged by the keys written alone: it is taken as seen but for what
        // the service held at those keys.
        std::optional<qv::DatabaseValue> now;
        if (const auto whole = held.find(path); whole != held.end()) {
            now = whole->second;
        } else if (!isTranscriptRecord(path)) {
            for (const auto& [key, value] : record.values)
                if (const auto atKey = held.find(path + "/" + key); atKey != held.end())
                    now = (now ? *now : *record.seen).withValueAt(qv::DatabasePath::parse(key), atKey->second);
        }
        if (!now)
            continue;
        qv::DatabaseValue made = *record.seen;
        for (const auto& [key, value] : record.values)
            made = made.withValueAt(qv::DatabasePath::parse(key), value);
        applied = applied && *now == made;
        if (*now == *record.seen)
            continue;
        const auto kept = kept_.find(path);
        const auto unstored = unstored_.find(path);
        if ((kept != kept_.end() && kept->second.seen && *now == *kept->second.seen) ||
            (unstored != unstored_.end() && unstored->second && *now == *unstored->second))
            ownUnstored = true;
        else
            elsewhere = true;
    }
    if (applied) {
        for (const Kept& record : group.records)
            answered(group.batch, record.sequence, record, std::nullopt);
        return;
    }
    if (!elsewhere && ownUnstored) {
        const qv::DatabaseResult unstored =
            qv::DatabaseError{qv::DatabaseErrorCode::StorageFailed, "an earlier change of its records is not stored yet"};
        for (const Kept& record : group.records)
            answered(group.batch, record.sequence, record, unstored);
        return;
    }
    // Changed elsewhere: none of the command's records is written, nor its parts not sent yet, and
    // the newer version stays.
    for (const Kept& record : group.records) {
        refusedCommands_.insert(record.command);
        notSent(record);
    }
    endIfAllStored();
}

void TranscriptWriter::notSent(const Kept& record)
{
    // What was kept of it ends here.
    std::vector<std::string> ended;
    for (const auto& entry : record.values)
        if (const auto latest = latest_.find(keyPath(record.node, entry.first));
            latest != latest_.end() && latest->second == record.sequence)
            ended.push_back(entry.first);
    forget(record.sequence, record);
    if (journal_ && !record.uid.empty() && !ended.empty())
        journal_->stored(record.uid, record.node.path().toString(), std::move(ended), record.sequence);
    // Named by the words typed; a record's other keys (a word taken out, a speaker moved) are
    // only counted.
    ++skippedRecords_;
    for (const auto& [key, value] : record.values)
        if (key == "name" && value.isString())
            skipped_.push_back(QString::fromStdString(value.toString()));
    if (!tellScheduled_) {
        tellScheduled_ = true;
        std::weak_ptr<std::uint64_t> alive = turn_;
        mainQueue_.async([this, alive] {
            if (alive.lock())
                tellNotApplied();
        });
    }
}

void TranscriptWriter::tellNotApplied()
{
    tellScheduled_ = false;
    if (std::exchange(skippedRecords_, 0))
        notApplied(std::exchange(skipped_, {}));
}

TranscriptWriter::Seen TranscriptWriter::seenBefore(const std::string& path, const qv::DatabaseValue& shown) const
{
    if (const auto kept = kept_.find(path); kept != kept_.end() && kept->second.seen)
        return kept->second.seen;
    return shown;
}

void TranscriptWriter::notApplied(std::vector<QString> words)
{
    constexpr std::size_t kNamed = 10;
    QStringList named;
    for (std::size_t i = 0; i < words.size() && i < kNamed; ++i)
        named << QString::fromUtf8("\u201C%1\u201D").arg(words[i]);
    QString list = named.join(QStringLiteral(", "));
    if (words.size() > kNamed)
        list = qv::localizedString("%1 and %2 more").arg(list).arg(words.size() - kNamed);
    qv::logWarning("kept transcript changes not applied, as their records were changed elsewhere since");
    qv::Alert alert;
    alert.style = qv::AlertStyle::Warning;
    alert.messageText = qv::localizedString("Some kept changes were not applied");
    alert.informativeText =
        words.empty()
        ? qv::localizedString("The transcript was changed elsewhere after these changes were kept on this computer, so "
                              "the newer version stays.")
        : qv::localizedString("The transcript was changed elsewhere after these changes were kept on this computer, so "
                              "the newer version stays and these words were not applied: %1.")
              .arg(list);
    alerts_.beginSheet(alert, {});
}

void TranscriptWriter::answered(Batch batch, std::uint64_t sequence, const Kept& write, const qv::DatabaseResult& error)
{
    // The keys no later write has replaced: their journal lines end with this answer, unless kept.
    std::vector<std::string> ended;
    for (const auto& entry : write.values)
        if (const auto latest = latest_.find(keyPath(write.node, entry.first)); latest != latest_.end() && latest->second == sequence)
            ended.push_back(entry.first);
    // SignedOff: the client took the write back unsent as its account signed out, which the
    // writer may hear before it hears of the sign-out.
    const bool otherAccount = (!write.uid.empty() && write.uid != signedInUid()) ||
                              (error && error->code == qv::DatabaseErrorCode::SignedOff);
    if (error && (error->code == qv::DatabaseErrorCode::StorageFailed || otherAccount)) {
        if (otherAccount) {
            // Its account signed out meanwhile: the session now signed in is not told of it. One
            // the client took back unsent stays in its account's journal for its next sign-in here.
            forget(sequence, write);
            if (error->code != qv::DatabaseErrorCode::SignedOff) {
                qv::logWarning("a transcript write of an account signed out since was not stored: " + error->message);
                if (journal_ && !write.uid.empty() && !ended.empty())
                    journal_->stored(write.uid, write.node.path().toString(), std::move(ended), sequence);
            }
            endIfAllStored();
            return;
        }
        qv::logWarning("transcript write kept to be sent again: " + error->message);
        unstored_.try_emplace(write.node.path().toString(), write.seen);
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
        tellIfNotOnDisk();
        scheduleResend();
        return;
    }
    forget(sequence, write);
    if (journal_ && !write.uid.empty() && !ended.empty())
        journal_->stored(write.uid, write.node.path().toString(), std::move(ended), sequence);
    if (!error)
        unstored_.erase(write.node.path().toString());
    // This computer's own stored change of a record with kept keys is no change made elsewhere.
    if (const auto kept = kept_.find(write.node.path().toString()); !error && kept != kept_.end() && kept->second.seen)
        for (const auto& [key, value] : write.values)
            kept->second.seen = kept->second.seen->withValueAt(qv::DatabasePath::parse(key), value);
    if (error && write.refused)
        write.refused(error);
    else if (error)
        refused(batch, asClause(error->message));
    else if (!kept_.empty() && !resendsUnanswered_)
        resend();  // a write was stored: the service has room again for what was kept
    endIfAllStored();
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
    if (!kept_.empty() || !resending_.empty() || resendsUnanswered_)
        return;
    toldKept_ = false;
    toldNotOnDisk_ = false;
    resendPause_ = kFirstResendSeconds;
    ad_.transcriptWritesKept = false;
    ad_.keptChangesNotOnDisk = false;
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
        if (!kept.seen) {
            const auto unstored = unstored_.find(write.node.path().toString());
            kept.seen = unstored != unstored_.end() ? unstored->second : write.seen;
        }
        kept.command = write.command;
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
    // A round still sending goes on; one that would go before changes made earlier goes once
    // those are sent.
    if (!resending_.empty())
        return;
    if (!queued_.empty()) {
        resendAfterQueue_ = true;
        return;
    }
    if (resendTimer_) {
        mainQueue_.cancel(resendTimer_);
        resendTimer_ = 0;
    }
    std::vector<Kept> due;
    due.reserve(kept_.size());
    const std::string uid = signedInUid();
    for (auto& [path, kept] : std::exchange(kept_, {})) {
        // Another account's session must not write them, nor be told of them; the journal keeps
        // them for their own account's next sign-in on this computer.
        if (uid.empty() || uid != kept.uid) {
            qv::logWarning("transcript changes kept unsaved wait for their account to sign in again (" + path + ")");
            continue;
        }
        due.push_back(std::move(kept));
    }
    // A journal that could not be written is tried again with each round.
    if (journal_ && !journalError_.empty() && !uid.empty())
        journal_->keep(uid, {});
    if (due.empty()) {
        endIfAllStored();
        return;
    }
    if (!due.front().node.root().child(".info/connected").shownValue().toBool()) {
        // Offline, nothing can be judged: the next round, on line, sends them.
        for (Kept& kept : due) {
            const std::string path = kept.node.path().toString();
            kept_.emplace(path, std::move(kept));
        }
        scheduleResend();
        return;
    }
    // Command by command, in the order they were made: a command goes where its first record was
    // made, its records together, each judged by the service as it applies them.
    std::map<std::string, std::uint64_t> first;
    for (const Kept& kept : due) {
        auto [at, added] = first.emplace(kept.command, kept.sequence);
        if (!added)
            at->second = std::min(at->second, kept.sequence);
    }
    std::sort(due.begin(), due.end(), [&](const Kept& a, const Kept& b) {
        const std::uint64_t x = first[a.command], y = first[b.command];
        return x != y ? x < y : a.sequence < b.sequence;
    });
    resending_.assign(std::make_move_iterator(due.begin()), std::make_move_iterator(due.end()));
    resendRound();
}

void TranscriptWriter::resendRound()
{
    resendRoundScheduled_ = false;
    const auto deadline = std::chrono::steady_clock::now() + kRoundTime;
    const Batch batch{*turn_, Origin::Resend};
    for (std::size_t sent = 0; sent < kResendsPerTurn && !resending_.empty();) {
        if (sent && std::chrono::steady_clock::now() >= deadline)
            break;
        // A command's next part waits for the answer to the part before it: a part refused as its
        // records were changed elsewhere stops the rest of its command.
        const std::string& command = resending_.front().command;
        if (awaitedPart_ && awaitedCommand_ == command)
            return;
        if (group_.size() >= kWritesPerTurn && groupCommand_ == command) {
            sendGroup();
            awaitedPart_ = groups_;
            awaitedCommand_ = command;
            return;
        }
        Kept kept = std::move(resending_.front());
        resending_.pop_front();
        qv::DatabaseUpdate due;
        for (auto& [key, value] : kept.values) {
            // A write made since it was kept holds a newer value of the key.
            if (!latest_.count(keyPath(kept.node, key)))
                due.emplace_back(key, std::move(value));
        }
        if (due.empty())
            continue;
        const std::uint64_t sequence = ++sequence_;
        for (const auto& entry : due)
            latest_[keyPath(kept.node, entry.first)] = sequence;
        if (refusedCommands_.count(kept.command)) {
            // The rest of a refused command, all at once: it is told with the part refused.
            notSent(Kept{kept.node, std::move(due), kept.uid, {}, sequence, kept.seen, kept.command});
            continue;
        }
        ++sent;
        write(kept.node, std::move(due), batch, kept.uid, std::move(kept.refused), std::move(kept.seen), sequence,
              kept.command);
    }
    const bool partOfMore = !group_.empty() && !resending_.empty() && resending_.front().command == groupCommand_;
    sendGroup();
    if (partOfMore) {
        awaitedPart_ = groups_;
        awaitedCommand_ = groupCommand_;
        return;
    }
    if (!resending_.empty()) {
        // The rest in the next turns: the window answers in between.
        resendRoundScheduled_ = true;
        std::weak_ptr<std::uint64_t> alive = turn_;
        mainQueue_.async([this, alive] {
            if (alive.lock() && resendRoundScheduled_)
                resendRound();
        });
        return;
    }
    // Refused again while the round went on: the next round waits its pause.
    scheduleResend();
    endIfAllStored();
}

void TranscriptWriter::setJournal(KeptChangesJournal* journal)
{
    journal_ = journal;
    if (!journal_)
        return;
    std::weak_ptr<std::uint64_t> alive = turn_;
    qv::Dispatcher* queue = &mainQueue_;
    journal_->setStatusObserver([this, alive, queue](const std::string& uid, const std::string& error) {
        queue->async([this, alive, uid, error] {
            if (alive.lock())
                journalStatus(uid, error);
        });
    });
}

void TranscriptWriter::accountSignedIn(const std::string& uid)
{
    if (!journal_ || uid.empty() || uid != signedInUid())
        return;
    // The changes made before go under the account that made them.
    sendQueued(queued_.size());
    sendGroup();
    std::weak_ptr<std::uint64_t> alive = turn_;
    qv::Dispatcher* queue = &mainQueue_;
    journal_->open(uid, [this, alive, queue, uid](KeptChangesJournal::Contents contents) {
        queue->async([this, alive, uid, contents = std::move(contents)]() mutable {
            if (alive.lock() && signedInUid() == uid)
                takeKept(uid, std::move(contents));
        });
    });
}

void TranscriptWriter::takeKept(const std::string& uid, KeptChangesJournal::Contents contents)
{
    // A change made since the sign-in is newer than what was kept of its key.
    sendQueued(queued_.size());
    sendGroup();
    if (contents.unreadable) {
        qv::Alert alert;
        alert.style = qv::AlertStyle::Warning;
        alert.messageText = qv::localizedString("Some kept changes could not be read");
        alert.informativeText =
            qv::localizedString("Part of the changes this computer kept for your account was damaged (as by a power cut) "
                                "and cannot be saved. It is set aside beside them; the rest is saved as soon as the "
                                "service can store it.");
        alerts_.beginSheet(alert, {});
    }
    std::size_t taken = 0;
    for (auto& change : contents.changes) {
        // A write made since the sign-in holds a newer value of the key.
        if (latest_.count(change.path + "/" + change.key))
            continue;
        Kept& kept = kept_[change.path];
        if (!kept.node.isValid())
            kept.node = ad_.fbRef.child(change.path);
        kept.uid = uid;
        kept.sequence = ++sequence_;
        kept.command = change.command;
        std::erase_if(kept.values, [&](const auto& held) { return held.first == change.key; });
        kept.values.emplace_back(change.key, std::move(change.value));
        if (!kept.seen)
            kept.seen = std::move(change.seen);
        ++taken;
    }
    if (!taken)
        return;
    qv::logInfo("sending again the transcript changes this computer kept for the account: " + std::to_string(taken) +
                " key(s)");
    ad_.transcriptWritesKept = true;
    // In a turn of its own: taking what the journal held and sending it are each a turn's work.
    std::weak_ptr<std::uint64_t> alive = turn_;
    mainQueue_.async([this, alive] {
        if (alive.lock())
            resend();
    });
}

void TranscriptWriter::accountSignedOut()
{
    // The changes made before the sign-out are that account's, in its journal.
    keepTurnsChanges();
    sendQueued(queued_.size());
    if (!kept_.empty())
        qv::logWarning("transcript changes kept unsaved wait for their account to sign in again on this computer");
    sendGroup();
    kept_.clear();
    unstored_.clear();
    resending_.clear();
    awaitedPart_ = 0;
    resendRoundScheduled_ = false;
    skipped_.clear();
    skippedRecords_ = 0;
    if (resendTimer_) {
        mainQueue_.cancel(resendTimer_);
        resendTimer_ = 0;
    }
    toldKept_ = false;
    toldNotOnDisk_ = false;
    journalError_.clear();
    resendPause_ = kFirstResendSeconds;
    ad_.transcriptWritesKept = false;
    ad_.keptChangesNotOnDisk = false;
}

void TranscriptWriter::forgetAccount(const std::string& uid)
{
    keepTurnsChanges();
    sendQueued(queued_.size());
    sendGroup();
    forgotten_.insert(uid);
    if (journal_)
        journal_->drop(uid);
}

std::string TranscriptWriter::signedInUid() const { return ad_.currentUser ? ad_.currentUser->uid : std::string(); }

void TranscriptWriter::journalStatus(const std::string& uid, const std::string& error)
{
    if (uid != signedInUid())
        return;
    journalError_ = error;
    if (error.empty()) {
        toldNotOnDisk_ = false;
        ad_.keptChangesNotOnDisk = false;
    }
    tellIfNotOnDisk();
}

void TranscriptWriter::tellIfNotOnDisk()
{
    ad_.keptChangesNotOnDisk = ad_.transcriptWritesKept && !journalError_.empty();
    if (!ad_.keptChangesNotOnDisk || toldNotOnDisk_)
        return;
    toldNotOnDisk_ = true;
    qv::Alert alert;
    alert.style = qv::AlertStyle::Critical;
    alert.messageText = qv::localizedString("The changes cannot be kept on this computer");
    alert.informativeText = qv::localizedString("This computer's disk cannot hold them: %1. They stay in the transcript "
                                                "and are saved as soon as the service can store them, but they are "
                                                "lost if the program ends before that.")
                                .arg(asClause(journalError_));
    alerts_.beginSheet(alert, {});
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
