// The changes a user makes to a file's record (its name, status or deleted mark), written as a
// transcript change is: through the state record's TranscriptWrites, so that one the service
// cannot store yet is kept on this computer, said and sent again until it is stored. Until then
// the values each change replaced are remembered: the database reports one of them back as it
// takes a refused write out of its view, which must not take the change back on screen while it
// is kept to be sent again. Main thread only.
#pragma once

#include "platform/rtdb/DataSnapshot.h"
#include "platform/rtdb/DatabaseReference.h"

#include <QString>

#include <map>
#include <memory>
#include <string>

class AppDelegate;
class QVFile;

namespace qv {

class FileRecordChanges {
public:
    explicit FileRecordChanges(AppDelegate& ad);
    FileRecordChanges(const FileRecordChanges&) = delete;
    FileRecordChanges& operator=(const FileRecordChanges&) = delete;

    // Writes `values` (only those keys) to `file`'s record. A refusal that can never succeed is
    // logged and forgets the replaced values: the record as stored is what the file shows again.
    void change(const std::shared_ptr<QVFile>& file, DatabaseUpdate values);
    // True when `record` holds at `key` the value a change made here to `file` replaced.
    bool holdsReplacedValue(const QVFile& file, const std::string& key, const DataSnapshot& record) const;
    // Whether a replaced value of `file` is remembered.
    bool remembers(const QVFile& file) const;
    void forget(const QVFile& file);
    void forgetAll() { replaced_.clear(); }

private:
    AppDelegate& ad_;
    // By file: the keys changed here, with the values the first change not yet stored replaced.
    std::map<QString, std::map<std::string, DatabaseValue>> replaced_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
