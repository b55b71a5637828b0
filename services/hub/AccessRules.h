// Who may read and write where: an account reaches only its own data. The rules are one table
// (AccessRules.cpp); a location no row covers is refused.
#pragma once

#include "platform/rtdb/DatabaseValue.h"

#include <string>
#include <vector>

namespace qv::hub {

// An empty string when the account `uid` may listen at `path` of `tree`, otherwise why not.
std::string readProblem(const std::string& uid, const DatabasePath& path, const DatabaseValue& tree);
// An empty string when the account `uid` may make the atomic group `writes` (values resolved)
// on `tree`, otherwise why not. Every write of the group must be allowed.
std::string writeProblem(const std::string& uid, const std::vector<DatabaseWrite>& writes, const DatabaseValue& tree);

// Who a file's upload belongs to, in `tree`: the account that holds its upload address
// (`upload_accounts/<file>`, see UploadHolders), and the account that stored its upload
// (`object_accounts/<file>`, kept as long as the object). Empty for none. No account may read or
// write either.
std::string uploadHolder(const DatabaseValue& tree, const std::string& file);
std::string uploadStorer(const DatabaseValue& tree, const std::string& file);

}  // namespace qv::hub
