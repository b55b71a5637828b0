// The service's upload places under slow uploads of many free accounts, as separate qv-hub
// processes with their default options and the uploads sent from this one. Prints, beside the
// idle service's figures: how long a newcomer's 5,000-byte upload waits while 64 accounts each
// run one upload at 2,200 B/s from 32 addresses, and while one account PUTs to addresses whose
// holder entries it had let go of (on a service held to 2 cores); what 256 uploads at 2,200 B/s
// cost the service in processor time and memory; and whether 20 accounts' 50 MB uploads at full
// speed are all stored with none displaced.
#pragma once

namespace qv::bench {

void uploadPlacesUnderLoad();

}  // namespace qv::bench
