#include "services/hub/StalePresence.h"

#include "platform/foundation/Log.h"

#include <stdexcept>

namespace qv::hub {

std::size_t clearStalePresence(DatabaseBackend& database)
{
    const DatabaseValue root = database.root();
    DatabaseUpdate removal;
    if (!root.child("users_online").isNull())
        removal.push_back({"users_online", DatabaseValue()});
    const DatabaseValue files = root.child("files");
    for (const auto file : files.children())
        if (!file.value.child("users_online").isNull())
            removal.push_back({"files/" + file.key + "/users_online", DatabaseValue()});
    if (removal.empty())
        return 0;
    DatabaseResult error = database.updateChildValues("", removal);
    if (!error)
        error = database.commit();
    if (error)
        throw std::runtime_error("the presence entries left from before the start cannot be cleared: " + error->message);
    logInfo("service: cleared " + std::to_string(removal.size()) + " presence nodes left from before the start");
    return removal.size();
}

}  // namespace qv::hub
