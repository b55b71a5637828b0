/*
 * Writes a user's change to a file's record and remembers, per key, the shown value that each
 * change replaced, so that holdsReplacedValue can recognise a refusal being echoed back. The write
 * goes through the transcript writer when there is one, and straight to the record otherwise.
 */
#include "model/FileRecordChanges.h"

#include "model/AppDelegate.h"
#include "model/QVFile.h"
#include "model/TranscriptWrites.h"
#include "platform/foundation/Log.h"

#include <vector>

void changeFileRecord(AppDelegate& ad, const std::shared_ptr<QVFile>& file, qv::DatabaseUpdate values)
{
    if (!file || !file->fileMetadataRef.isValid())
        return;
    // A key changed again before the first change is stored keeps the value the first replaced.
    const qv::DatabaseValue shown = file->fileMetadataRef.shownValue();
    std::vector<std::string> keys;
    for (const auto& [key, value] : values) {
        file->replacedHere.try_emplace(key, shown.at(qv::DatabasePath::parse(key)));
        keys.push_back(key);
    }
    // The callback holds the file weakly, so a pending write does not own it. On a refusal it
    // forgets only this call's keys, so later reports of those keys are taken at face value.
    std::weak_ptr<QVFile> weak = file;
    auto refused = [weak, keys](const qv::DatabaseResult& error) {
        // A null result is success, and the replaced values stay remembered.
        if (!error)
            return;
        qv::logWarning("a change of a file's record was refused: " + error->message);
        if (auto changed = weak.lock())
            for (const std::string& key : keys)
                changed->replacedHere.erase(key);
    };
    if (ad.transcriptWrites)
        ad.transcriptWrites->updateRecord(file->fileMetadataRef, std::move(values), std::move(refused));
    else
        file->fileMetadataRef.updateChildValues(values, std::move(refused));
}

bool holdsReplacedValue(const QVFile& file, const std::string& key, const qv::DataSnapshot& record)
{
    const auto replaced = file.replacedHere.find(key);
    // Both conditions must hold. For example, renaming "A" to "B" remembers "A", and a later
    // snapshot whose `name` is "A" answers true while one showing "B" answers false.
    return replaced != file.replacedHere.end() && record.value().at(qv::DatabasePath::parse(key)) == replaced->second;
}
