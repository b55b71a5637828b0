/*
 * Turns what the database reports after each commit into frames queued in the session's outbox,
 * and sends them on flush(). receive() handles three cases. A turn that was not stored rewrites
 * the outbox. An answer to one of the session's own writes becomes a conflict, error or ack frame.
 * Any other message becomes one change frame for the listened paths it touches. listen() checks
 * read access against the tree before it registers a path.
 */
#include "services/hub/HubSession.h"

#include "platform/rtdb/WireProtocol.h"
#include "services/hub/AccessRules.h"

namespace qv::hub {

namespace {

// The shape every refusal in this file takes: the request's id, a word for the client and a
// sentence.
std::string refusal(const DatabaseValue& id, const char* code, const std::string& message)
{
    return FrameBuilder("error").value("id", id).text("code", code).text("message", message).take();
}

}  // namespace

void HubSession::receive(ServerMessage message)
{
    // This runs before the `broken` check, so a broken-off session's waiting answers are rewritten
    // too.
    if (message.uncommitted) {
        // Nothing of what waited has gone out: the writes are refused, their changes never
        // told, and the values listened to are read again from the tree as stored.
        std::vector<Outgoing> waiting = std::move(outbox);
        outbox.clear();
        const std::string why = message.error ? message.error->message : "the service could not store the write";
        for (auto& frame : waiting) {
            switch (frame.kind) {
            case Outgoing::Kind::Plain: outbox.push_back(std::move(frame)); break;
            case Outgoing::Kind::Answer: outbox.emplace_back(refusal(frame.id, "storage_failed", why)); break;
            case Outgoing::Kind::Change: break;
            // Erased first so listen() registers it again and queues a fresh value from the stored
            // tree; if reading is now denied, a refusal is queued instead and the path stays
            // unregistered.
            case Outgoing::Kind::Listened:
                listens.erase(frame.path);
                listen(frame.id, frame.path, message.root);
                break;
            }
        }
        return;
    }
    // Broken off, it hears nothing more; what it was told before waits for the commit.
    if (broken)
        return;
    // A nonzero `answers` is the id of the session's own write; zero means another client's
    // change.
    if (message.answers) {
        const DatabaseValue id(static_cast<std::int64_t>(message.answers));
        if (message.conflict) {
            FrameBuilder conflict("conflict");
            conflict.id(message.answers).value("current", message.current);
            if (!message.found.empty())
                conflict.writes("found", message.found);
            Outgoing answer(conflict.take(), Outgoing::Kind::Answer);
            answer.id = id;
            outbox.push_back(std::move(answer));
        } else if (message.error) {
            outbox.emplace_back(refusal(id, "storage_failed", message.error->message));
        } else {
            std::vector<DatabaseWrite> writes;
            // The ack carries each changed path with its value as committed.
            for (const auto& path : message.changed)
                writes.push_back({path, message.root.at(path)});
            Outgoing answer(FrameBuilder("ack").id(message.answers).writes("writes", writes).take(), Outgoing::Kind::Answer);
            answer.id = id;
            outbox.push_back(std::move(answer));
        }
        return;
    }
    std::vector<DatabaseWrite> changes;
    // A listen at or above the changed path reports that path and ends the scan. A listen below it
    // reports the listen's own value, and the scan goes on, since several listens may lie below.
    for (const auto& changed : message.changed) {
        for (const auto& listened : listens) {
            if (listened.contains(changed)) {
                changes.push_back({changed, message.root.at(changed)});
                break;
            }
            if (changed.contains(listened))
                changes.push_back({listened, message.root.at(listened)});
        }
    }
    if (!changes.empty())
        outbox.emplace_back(FrameBuilder("change").writes("writes", changes).take(), Outgoing::Kind::Change);
}

void HubSession::listen(const DatabaseValue& id, const DatabasePath& path, const DatabaseValue& tree)
{
    if (auto denied = readProblem(uid, path, tree); !denied.empty()) {
        outbox.emplace_back(refusal(id, "permission_denied", denied));
        return;
    }
    listens.insert(path);
    Outgoing value(FrameBuilder("value").value("id", id).text("path", path.toString()).value("value", tree.at(path)).take(),
                   Outgoing::Kind::Listened);
    value.id = id;
    value.path = path;
    outbox.push_back(std::move(value));
}

void HubSession::flush()
{
    // With no socket the frames are dropped unsent.
    if (!socket) {
        outbox.clear();
        return;
    }
    // Each frame goes as soon as it is written out: a transcript's frame is megabytes, and its
    // copies should not all be held at once.
    std::vector<Outgoing> frames = std::move(outbox);
    outbox.clear();
    for (auto& frame : frames) {
        socket->sendText(frame.text);
        // Swapping with an empty string frees the buffer at once, where clear() may keep its
        // capacity.
        std::string().swap(frame.text);
    }
}

}  // namespace qv::hub
