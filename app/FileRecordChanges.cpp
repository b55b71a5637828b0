/*
 * Writes a file's record changes and remembers, per file uuid, the value each changed key held
 * before its first unstored change. The loader asks holdsReplacedValue and remembers to decide
 * whether a reported record is only undoing a change still waiting to be sent.
 */
#include "app/FileRecordChanges.h"

#include "model/AppDelegate.h"
#include "model/QVFile.h"
#include "model/TranscriptWrites.h"
#include "platform/foundation/Log.h"

#include <vector>

namespace qv {

FileRecordChanges::FileRecordChanges(AppDelegate& ad) : ad_(ad) {}

void FileRecordChanges::change(const std::shared_ptr<QVFile>& file, DatabaseUpdate values)
{
    if (!file || !file->fileMetadataRef.isValid())
        return;
    // A key changed again before the first change is stored keeps the value the first replaced.
    const DatabaseValue shown = file->fileMetadataRef.shownValue();
    // try_emplace keeps the first value: renaming A to B and then to C before either is stored
    // keeps A.
    auto& replaced = replaced_[file->uuid];
    std::vector<std::string> keys;
    for (const auto& [key, value] : values) {
        replaced.try_emplace(key, shown.at(DatabasePath::parse(key)));
        keys.push_back(key);
    }
    auto refused = [this, alive = std::weak_ptr<bool>(alive_), uuid = file->uuid, keys](const DatabaseResult& error) {
        // A stored write leaves the entry; forget or forgetAll clears it.
        if (!error)
            return;
        logWarning("a change of a file's record was refused: " + error->message);
        if (alive.expired())
            return;
        // Only this change's keys are forgotten, and the uuid's entry goes when it becomes empty.
        if (const auto found = replaced_.find(uuid); found != replaced_.end()) {
            for (const std::string& key : keys)
                found->second.erase(key);
            if (found->second.empty())
                replaced_.erase(found);
        }
    };
    // Routed through the transcript writes object when one exists, otherwise written directly.
    if (ad_.transcriptWrites)
        ad_.transcriptWrites->updateRecord(file->fileMetadataRef, std::move(values), std::move(refused));
    else
        file->fileMetadataRef.updateChildValues(values, std::move(refused));
}

bool FileRecordChanges::holdsReplacedValue(const QVFile& file, const std::string& key, const DataSnapshot& record) const
{
    const auto found = replaced_.find(file.uuid);
    if (found == replaced_.end())
        return false;
    const auto replaced = found->second.find(key);
    // True only when the record's value at that key equals the remembered value.
    return replaced != found->second.end() && record.value().at(DatabasePath::parse(key)) == replaced->second;
}

bool FileRecordChanges::remembers(const QVFile& file) const { return replaced_.count(file.uuid) != 0; }

void FileRecordChanges::forget(const QVFile& file) { replaced_.erase(file.uuid); }

}  // namespace qv
