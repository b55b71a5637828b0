/*
 * Checks an upload against the object store, names where the object now lives, and builds the
 * database record for a newly submitted file. newFileRecord gathers the record's values in a fixed
 * order with the owner first. newFileRecordWrites places that record under files/<uuid> and hands
 * it to qv::splitUpdate, returning that result unchanged.
 */
#include "intake/UploadRecord.h"

#include "model/MediaFilesMapping.h"
#include "model/QVFilePending.h"
#include "model/TimeUtilities.h"
#include "platform/rtdb/WriteGroups.h"

bool etagVerifies(const QString& etag, const QString& md5Hex)
{
    // The comparison is exact and case-sensitive, so an upper-case digest never matches. Anything
    // after the 32 digest characters is ignored. For example, a 34-character Etag made of a quote,
    // the 32 digits and a closing quote passes when the digits equal md5Hex.
    return etag.size() >= 33 && md5Hex.size() == 32 && etag.mid(1, 32) == md5Hex;
}

QString remotePathFromSignedRequest(const QUrl& signedRequest)
{
    // Only the query and fragment are dropped. An address ending in /a.m4a?sig=1 keeps everything
    // up to /a.m4a.
    return signedRequest.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

qv::DatabaseUpdate newFileRecord(const QVFilePending& file, const QString& ownerUid)
{
    // Owner stays the first entry; created and updated are both left for the server to stamp.
    qv::DatabaseUpdate record = {
        {"owner", ownerUid.toStdString()},
        {"created", qv::DatabaseValue::serverTimestamp()},
        {"diarisation", file.diarisation},
        {"duration", file.duration},
        {"file_type", file.fileType},
        {"language", file.language.toStdString()},
        {"media_files", createFirebaseDataFromMediaFiles(file.mediaFiles)},
        {"name", file.name.toStdString()},
        {"status", kFileStatusSubmitted},
        {"updated", qv::DatabaseValue::serverTimestamp()},
        {"url", file.remotePath.toStdString()},
    };
    // Empty editor fields are left out rather than stored as empty strings.
    if (!file.fcpxClipName.isEmpty())
        record.emplace_back("fcpx_clip_name", file.fcpxClipName.toStdString());
    if (!file.fcpxEventName.isEmpty())
        record.emplace_back("fcpx_event_name", file.fcpxEventName.toStdString());
    if (!file.fcpxUID.isEmpty())
        record.emplace_back("fcpx_uid", file.fcpxUID.toStdString());
    // The timecode map exists only with a valid start. Drop frame is written only when true, and
    // frame duration and source name only when set.
    if (file.timecodeStart.isValid()) {
        std::vector<qv::DatabaseValue::Entry> timecode;
        if (file.timecodeIsDropFrame)
            timecode.emplace_back("drop_frame", true);
        if (file.timecodeFrameDuration.isValid())
            timecode.emplace_back("frame_duration", convertToStringTime(file.timecodeFrameDuration).toStdString());
        timecode.emplace_back("start", convertToStringTime(file.timecodeStart).toStdString());
        if (!file.timecodeSourceName.isEmpty())
            timecode.emplace_back("source_name", file.timecodeSourceName.toStdString());
        record.emplace_back("timecode", qv::DatabaseValue::map(std::move(timecode)));
    }
    return record;
}

std::optional<std::vector<qv::DatabaseUpdate>> newFileRecordWrites(const QVFilePending& file, const QString& ownerUid)
{
    // A nullopt from splitUpdate passes straight through to the caller.
    return qv::splitUpdate(qv::DatabasePath::parse("files/" + file.uuid.toStdString()), newFileRecord(file, ownerUid));
}
