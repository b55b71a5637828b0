/*
 * A thin front for a shared ClientCore, which is built from the connection and options, started in
 * the constructor and closed in the destructor. Every other method forwards straight to the core.
 */
#include "platform/rtdb/DatabaseClient.h"

#include "platform/rtdb/ClientCore.h"
#include "platform/rtdb/LocalConnection.h"

namespace qv {

DatabaseClient::DatabaseClient(std::unique_ptr<DatabaseConnection> connection, Dispatcher& mainQueue, Options options)
    : core_(std::make_shared<rtdb_detail::ClientCore>(std::move(connection), mainQueue, std::move(options)))
{
    core_->start();
}

// Wraps the in-process backend in a LocalConnection and delegates to the general constructor.
DatabaseClient::DatabaseClient(DatabaseBackend& backend, Dispatcher& mainQueue, Options options)
    : DatabaseClient(std::make_unique<LocalConnection>(backend), mainQueue, std::move(options))
{
}

DatabaseClient::~DatabaseClient() { core_->close(); }

// The reference shares ownership of the core and starts at the empty path.
DatabaseReference DatabaseClient::root() const { return DatabaseReference(core_, DatabasePath()); }

void DatabaseClient::goOffline() { core_->goOffline(); }

void DatabaseClient::goOnline() { core_->goOnline(); }

bool DatabaseClient::isConnected() const { return core_->connected(); }

void DatabaseClient::dropQueuedWrites(const DatabaseError& error) { core_->dropQueuedWrites(error); }

std::string DatabaseClient::setAccount(const std::string& uid) { return core_->setAccount(uid); }

void DatabaseClient::removeAccountFiles(const std::filesystem::path& folder, const std::string& uid)
{
    rtdb_detail::ClientCore::removeAccountFiles(folder, uid);
}

}  // namespace qv
