// The service's upload places under slow uploads of many free accounts, as separate qv-hub
// processes with their default options and the uploads sent from this one. Prints, beside the
// idle service's figures: how long a newcomer's 5,000-byte upload waits while 64 accounts each
// run one upload at 2,200 B/s from 32 addresses, and while one account PUTs to addresses whose
// holder entries it had let go of (on a service held to 2 cores); what 256 uploads at 2,200 B/s
// cost the service in processor time and memory; whether 20 accounts' 50 MB uploads at full
// speed are all stored with none displaced; whether a 60 MB upload that pauses 15 s is stored;
// and, under a 1,024-descriptor limit with every place held by trickling accounts and one more
// arriving every 3 s, whether honest uploads at 30, 50 and 100 KB/s and a 120 MB upload at
// 3 MB/s are stored without giving their places up, beside what this client brought each.
#pragma once

namespace qv::bench {

void uploadPlacesUnderLoad();

}  // namespace qv::bench
