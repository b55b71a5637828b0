// How a refusal names the wait before the next try: "1 second", "5 seconds", "1 minute".
#pragma once

#include <cstdint>
#include <string>

namespace qv::hub {

// A wait of `ms` in whole seconds, rounded up.
std::string secondsText(std::int64_t ms);
// A wait of `ms` in whole minutes, rounded up.
std::string minutesText(std::int64_t ms);

}  // namespace qv::hub
