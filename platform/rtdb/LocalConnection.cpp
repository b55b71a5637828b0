/*
 * Bridges a client's line to a backend in this process. open registers with the backend and at
 * once delivers a Connected message marked as the whole tree, and close unregisters and delivers
 * Disconnected. Each kind of write goes straight to the backend under the current connection id.
 */
#include "platform/rtdb/LocalConnection.h"

namespace qv {

void LocalConnection::open(std::weak_ptr<BackendLink> link)
{
    // Closing first means reopening drops any earlier registration, and the old link hears
    // Disconnected before the new one hears Connected.
    close();
    link_ = link;
    ServerMessage connected;
    connected.kind = ServerMessage::Kind::Connected;
    connected.wholeTree = true;
    connection_ = backend_.connect(link, connected.root);
    // If the link is already gone, the Connected message is dropped.
    if (auto target = link.lock())
        target->receive(std::move(connected));
}

void LocalConnection::close()
{
    // An id of 0 means not open, so a second close, a close before open or the destructor's close
    // sends nothing.
    if (!connection_)
        return;
    backend_.disconnect(connection_);
    connection_ = 0;
    if (auto target = link_.lock()) {
        ServerMessage message;
        message.kind = ServerMessage::Kind::Disconnected;
        target->receive(std::move(message));
    }
}

void LocalConnection::write(const std::vector<DatabaseWrite>& writes, std::uint64_t writeId, const DatabaseValue* base,
                            const DatabaseValue* result)
{
    backend_.write(connection_, writes, writeId, base, result);
}

void LocalConnection::compareAndSet(const DatabasePath& path, const DatabaseValue& expected, const DatabaseValue& value,
                                    std::uint64_t writeId)
{
    backend_.compareAndSet(connection_, path, expected, value, writeId);
}

void LocalConnection::conditionalWrite(const std::vector<DatabaseWrite>& writes,
                                       const std::vector<DatabaseWrite>& conditions, std::uint64_t writeId)
{
    backend_.conditionalWrite(connection_, writes, conditions, writeId);
}

// The backend's onDisconnect takes no write id, so the id is not passed on.
void LocalConnection::onDisconnect(const DatabaseWrite& write, std::uint64_t)
{
    backend_.onDisconnect(connection_, write);
}

}  // namespace qv
