// A record past the service's bounds goes in several writes, each within half of them, and is
// stored whole; a value no write could hold is found before anything is written.
#include "RtdbTestSupport.h"

#include "platform/rtdb/WireProtocol.h"
#include "platform/rtdb/WriteGroups.h"

namespace qv::testing {
namespace {

using WriteGroups = DatabaseFixture;

// A record shaped like a library clip's: `components` maps each holding `channels` named
// channels, with the owner first and small fields after.
DatabaseUpdate clipRecord(int components, int channels, std::size_t nameBytes)
{
    std::vector<DatabaseValue::Entry> files;
    for (int f = 0; f < components; ++f) {
        std::vector<DatabaseValue::Entry> channelEntries;
        for (int c = 0; c < channels; ++c)
            channelEntries.emplace_back("channel_" + std::to_string(1000 + c),
                                        DatabaseValue::object({{"enabled", c % 2 == 0},
                                                               {"ixml_name", std::string(nameBytes, char('a' + c % 26))}}));
        files.emplace_back("file_" + std::to_string(1000 + f),
                           DatabaseValue::object({{"file_path", "/media/take " + std::to_string(f) + ".wav"},
                                                  {"audio_tracks", DatabaseValue::object({{"track_00", DatabaseValue::map(channelEntries)}})}}));
    }
    return {{"owner", "UID1"}, {"media_files", DatabaseValue::map(files)}, {"name", "All angles"}, {"status", 10}};
}

// The frame in which the client sends `group` at `location`.
std::string frameOf(const std::string& location, const DatabaseUpdate& group)
{
    std::vector<DatabaseWrite> writes;
    for (const auto& [key, value] : group)
        writes.push_back({DatabasePath::parse(location + "/" + key), value});
    return FrameBuilder("write").id(std::uint64_t{1} << 61).writes("writes", writes).take();
}

TEST_F(WriteGroups, ARecordIsWrittenInGroupsWithinHalfTheBoundsAndStoredWhole)
{
    struct Case {
        const char* name;
        int components;
        int channels;
        std::size_t nameBytes;
        std::size_t fewestGroups;
    };
    const Case cases[] = {
        {"small: one write", 2, 2, 10, 1},
        {"100 components of 64 named channels: past the values", 100, 64, 40, 3},
        {"one component of 9,000 channels: split below a component", 1, 9000, 8, 4},
        {"long names: past the bytes", 8, 16, 20'000, 3},
    };
    auto client = makeClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string location = std::string("files/") + (c.components == 2 ? "S" : "L") + std::to_string(c.channels);
        const DatabaseUpdate record = clipRecord(c.components, c.channels, c.nameBytes);
        const std::optional<std::vector<DatabaseUpdate>> groups = splitUpdate(DatabasePath::parse(location), record);
        ASSERT_TRUE(groups);
        EXPECT_GE(groups->size(), c.fewestGroups);
        if (c.fewestGroups == 1) {
            EXPECT_EQ(groups->size(), 1u);
        }
        // The owner is in the first write: the service takes a new record's first write only so.
        ASSERT_FALSE(groups->front().empty());
        EXPECT_EQ(groups->front().front().first, "owner");
        for (const DatabaseUpdate& group : *groups) {
            const std::string frame = frameOf(location, group);
            EXPECT_LE(frame.size(), kMaxClientFrameBytes / 2);
            std::string error;
            EXPECT_TRUE(parseFrame(frame, error, kMaxClientFrameValues / 2)) << error;
        }

        int answers = 0;
        DatabaseResult result;
        updateChildValuesInGroups(client->reference(location), *groups, [&](const DatabaseResult& error) {
            ++answers;
            result = error;
        });
        queue.drain();
        EXPECT_EQ(answers, 1);
        EXPECT_FALSE(result) << result->message;
        EXPECT_TRUE(backend.value(location) == DatabaseValue::map(record));
    }
}

TEST_F(WriteGroups, AValueNoWriteCouldHoldIsFoundFirstAndARefusedGroupStopsThoseAfterIt)
{
    // A single name longer than a write may be: no groups at all.
    EXPECT_FALSE(splitUpdate(DatabasePath::parse("files/F1"),
                             {{"owner", "UID1"}, {"name", std::string(kMaxClientFrameBytes / 2, 'n')}}));

    auto client = makeClient();
    const std::vector<DatabaseUpdate> groups = {{{"owner", "UID1"}}, {{"bad.key", 1}}, {{"name", "late"}}};
    int answers = 0;
    DatabaseResult result;
    updateChildValuesInGroups(client->reference("files/F2"), groups, [&](const DatabaseResult& error) {
        ++answers;
        result = error;
    });
    queue.drain();
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(backend.value("files/F2/owner").toString(), "UID1");
    EXPECT_TRUE(backend.value("files/F2/name").isNull());
}

}  // namespace
}  // namespace qv::testing
