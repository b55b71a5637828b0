/*
 * Tests of how a pending file becomes its database record: the keys a plain file's record holds,
 * the library-clip and timecode keys that appear only when set, the check of a returned etag
 * against an MD5 digest, the stored address cut from a signed one, and the splitting of a large
 * clip's record into several writes. The helpers read a `DatabaseUpdate` as a sequence of
 * key/value pairs, and `plainFile` is the baseline each test changes.
 */
#include "intake/UploadRecord.h"

#include "intake/tests/IntakeTestSupport.h"
#include "model/QVFilePending.h"
#include "model/QVMediaFile.h"
#include "platform/rtdb/WireProtocol.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Collected into a set, so the comparison with the expected keys ignores their order and folds any
// repeated key into one.
std::set<std::string> keysOf(const qv::DatabaseUpdate& update)
{
    std::set<std::string> keys;
    for (const auto& entry : update)
        keys.insert(entry.first);
    return keys;
}

// Returns the first entry with `key`. An absent key gets a shared default-constructed value, and
// the tests' `isNull` checks on absent keys rely on that.
const qv::DatabaseValue& valueOf(const qv::DatabaseUpdate& update, const std::string& key)
{
    for (const auto& entry : update)
        if (entry.first == key)
            return entry.second;
    static const qv::DatabaseValue none;
    return none;
}

// Has no clip name, clip identity or timecode and exactly one media file, so its record carries
// only the base keys.
QVFilePending plainFile()
{
    QVFilePending file;
    file.uuid = "0123456789ABCDEF0123456789ABCDEF";
    file.name = "Interview";
    file.duration = 61'000;
    file.diarisation = true;
    file.language = "en-US";
    file.remotePath = "http://127.0.0.1:7450/objects/0123456789ABCDEF0123456789ABCDEF.m4a";
    auto media = std::make_shared<QVMediaFile>();
    media->url = QUrl::fromLocalFile("/home/mia/interview.wav");
    media->filePath = "/home/mia/interview.wav";
    file.mediaFiles = {media};
    return file;
}

TEST(UploadRecordTest, APlainFileHasExactlyTheElevenKeys)
{
    const qv::DatabaseUpdate record = newFileRecord(plainFile(), "UID1");
    EXPECT_EQ(keysOf(record), (std::set<std::string>{"created", "diarisation", "duration", "file_type", "language",
                                                     "media_files", "name", "owner", "status", "updated", "url"}));
    EXPECT_TRUE(valueOf(record, "created").isServerTimestamp());
    EXPECT_EQ(valueOf(record, "status").toInt(), 10);
    EXPECT_EQ(valueOf(record, "owner").toString(), "UID1");
    EXPECT_EQ(valueOf(record, "duration").toInt(), 61'000);
    EXPECT_TRUE(valueOf(record, "diarisation").toBool());
    EXPECT_EQ(valueOf(record, "url").toString(), "http://127.0.0.1:7450/objects/0123456789ABCDEF0123456789ABCDEF.m4a");
    EXPECT_FALSE(valueOf(record, "media_files").isNull());
}

TEST(UploadRecordTest, TimecodeAndClipNamesAppearOnlyWhenSet)
{
    QVFilePending file = plainFile();
    file.fcpxClipName = "Clip";
    file.fcpxUID = "UID-9";
    file.timecodeStart = qv::MediaTime(3600, 1);
    file.timecodeSourceName = "REEL1";
    qv::DatabaseUpdate record = newFileRecord(file, "UID1");
    EXPECT_EQ(valueOf(record, "fcpx_clip_name").toString(), "Clip");
    EXPECT_EQ(valueOf(record, "fcpx_uid").toString(), "UID-9");
    EXPECT_TRUE(valueOf(record, "fcpx_event_name").isNull());
    // Without a frame duration: the start (and the reel) only; a non-drop timecode says nothing of it.
    const qv::DatabaseValue timecode = valueOf(record, "timecode");
    // A start of 3600 in a timescale of 1 is written as whole seconds, "3600s". The frame duration
    // below, 1001 in 30000, keeps its fraction as "1001/30000s".
    EXPECT_EQ(timecode.child("start").toString(), "3600s");
    EXPECT_EQ(timecode.child("source_name").toString(), "REEL1");
    EXPECT_TRUE(timecode.child("frame_duration").isNull());
    EXPECT_TRUE(timecode.child("drop_frame").isNull());

    file.timecodeFrameDuration = qv::MediaTime(1001, 30000);
    file.timecodeIsDropFrame = true;
    record = newFileRecord(file, "UID1");
    EXPECT_EQ(valueOf(record, "timecode").child("frame_duration").toString(), "1001/30000s");
    EXPECT_TRUE(valueOf(record, "timecode").child("drop_frame").toBool());
}

TEST(UploadRecordTest, TheEtagMustQuoteTheLowerCaseDigestExactly)
{
    // The digest is 32 lower-case hexadecimal digits, which the etag must follow an opening quote
    // with exactly.
    const QString md5 = "0cc175b9c0f1b6a831c399e269772661";
    const struct {
        const char* etag;
        bool verifies;
    } cases[] = {
        {"\"0cc175b9c0f1b6a831c399e269772661\"", true},
        {"\"0cc175b9c0f1b6a831c399e269772661", true},   // 33 characters are enough
        {"\"0CC175B9C0F1B6A831C399E269772661\"", false},  // upper case is another text
        {"0cc175b9c0f1b6a831c399e269772661", false},      // no opening quote: shifted by one
        {"\"0cc175b9c0f1b6a831c399e26977266\"", false},   // one digit short
        {"", false},
    };
    // As the cases show, the opening quote and the 32 digits decide the result, and the closing
    // quote is not needed. Any change of case, any missing digit or a missing opening quote fails.
    for (const auto& c : cases)
        EXPECT_EQ(etagVerifies(QString::fromLatin1(c.etag), md5), c.verifies) << c.etag;
}

TEST(UploadRecordTest, TheRemotePathIsTheSignedAddressWithoutItsSignature)
{
    EXPECT_EQ(remotePathFromSignedRequest(QUrl("http://127.0.0.1:7450/objects/AB.m4a?expires=99&signature=f00")),
              "http://127.0.0.1:7450/objects/AB.m4a");
}

}  // namespace

// The record of a large library clip is past one frame of the service's: it goes in several, each
// well inside what the service takes, the first naming the owner.
TEST(UploadRecordTest, ALargeClipsRecordGoesInWritesWithinHalfTheServicesBounds)
{
    QVFilePending file = plainFile();
    intake_test::makeLargestLibraryClip(file);
    const std::optional<std::vector<qv::DatabaseUpdate>> groups = newFileRecordWrites(file, "UID0123456789ABCDEF0123456789");
    // Stops the test when no split is given, since the loop below would otherwise read an empty
    // optional.
    ASSERT_TRUE(groups);
    EXPECT_GT(groups->size(), 1u);
    // Only the first group needs the owner, and it must be that group's first key.
    EXPECT_EQ(groups->front().front().first, "owner");
    for (const qv::DatabaseUpdate& group : *groups) {
        std::vector<qv::DatabaseWrite> writes;
        // Each key is placed under the file's path, `files/<uuid>/`, as a real write would address
        // it.
        for (const auto& [key, value] : group)
            writes.push_back({qv::DatabasePath::parse("files/" + file.uuid.toStdString() + "/" + key), value});
        const std::string frame = qv::FrameBuilder("write").id(1'000'000).writes("writes", writes).take();
        // The byte limit and the value limit are each held to half the client's maximum, leaving
        // room beyond what one group alone needs.
        EXPECT_LE(frame.size(), qv::kMaxClientFrameBytes / 2);
        std::string error;
        EXPECT_TRUE(qv::parseFrame(frame, error, qv::kMaxClientFrameValues / 2)) << error;
    }
}
