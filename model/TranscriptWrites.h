// What the subsystems write the open transcript's records (its words, speakers and speaker
// ranges) through, so that a change the service cannot store yet (its disk full) is kept and sent
// again in one place for all of them. The editing subsystem implements it. Main thread only.
#pragma once

#include "platform/rtdb/DatabaseReference.h"

class TranscriptWrites {
public:
    virtual ~TranscriptWrites() = default;

    // Writes only the keys of `values` to `record` (a new record is written as all of its keys).
    // A write the service could not store is kept and sent again until it is stored; any other
    // refusal can never succeed and goes to `refused`.
    virtual void updateRecord(const qv::DatabaseReference& record, qv::DatabaseUpdate values,
                              qv::DatabaseCompletion refused) = 0;
};
