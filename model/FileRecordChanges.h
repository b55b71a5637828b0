// The changes a user makes to a file's record (its name, status, deleted mark, media), written
// as a transcript change is: through the state record's TranscriptWrites, so that one the service
// cannot store yet is kept on this computer, said and sent again until it is stored. Until the
// change is stored the file remembers the values it replaced: a report of one of them meanwhile
// is the database taking the change back from its view as the service refuses it, which does
// not take it back on screen while it is kept to be sent again. Main thread only.
#pragma once

#include "platform/rtdb/DataSnapshot.h"
#include "platform/rtdb/DatabaseReference.h"

#include <memory>
#include <string>

class AppDelegate;
class QVFile;

// Writes `values` (only those keys) to `file`'s record. A refusal that can never succeed is
// logged, and the record as stored is what the file shows again.
void changeFileRecord(AppDelegate& ad, const std::shared_ptr<QVFile>& file, qv::DatabaseUpdate values);

// True when `record` holds at `key` the value a change of this computer's to `file` replaced.
bool holdsReplacedValue(const QVFile& file, const std::string& key, const qv::DataSnapshot& record);
