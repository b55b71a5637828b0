// The modes of the files a user keeps: a new one gets what the umask leaves of 0666, a replaced
// one keeps its own permissions and group, and a symbolic link in its place is written through,
// not replaced. The program's own state stays private whatever the umask.
#include "platform/foundation/FileUtilities.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Sets the process's umask for the life of the guard.
class Umask {
public:
    explicit Umask(mode_t mask) : before_(::umask(mask)) {}
    ~Umask() { ::umask(before_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t before_;
};

unsigned modeOf(const fs::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
}

gid_t groupOf(const fs::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_gid : gid_t(-1);
}

void makeFile(const fs::path& path, unsigned mode)
{
    ASSERT_TRUE(replaceFile(path, "the old words\n").empty());
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The names in `folder`, to see that no temporary file was left and nothing else appeared.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceDocumentTest, NewFilesTakeTheUmaskReplacedFilesKeepTheirModeLinksAreWrittenThrough)
{
    const struct {
        const char* name;
        mode_t umask;
        // Makes what lies at "shared/captions.srt" (and elsewhere in the test's folder) first.
        std::function<void(const fs::path& folder)> before;
        const char* written;    // where the new words land, from the test's folder
        unsigned mode;          // and the mode they have there
        const char* link;       // a link that must still be a link afterwards, or null
    } cases[] = {
        {"a new file under 022", 022, {}, "shared/captions.srt", 0644, nullptr},
        {"a new file under 077", 077, {}, "shared/captions.srt", 0600, nullptr},
        {"a new file under 027", 027, {}, "shared/captions.srt", 0640, nullptr},
        {"a 0644 file replaced under 077", 077,
         [](const fs::path& folder) { makeFile(folder / "shared/captions.srt", 0644); }, "shared/captions.srt", 0644,
         nullptr},
        {"a 0640 file replaced under 022", 022,
         [](const fs::path& folder) { makeFile(folder / "shared/captions.srt", 0640); }, "shared/captions.srt", 0640,
         nullptr},
        {"a 0600 file replaced under 022 stays private", 022,
         [](const fs::path& folder) { makeFile(folder / "shared/captions.srt", 0600); }, "shared/captions.srt", 0600,
         nullptr},
        {"a 0664 file replaced under 022 stays group-writable", 022,
         [](const fs::path& folder) { makeFile(folder / "shared/captions.srt", 0664); }, "shared/captions.srt", 0664,
         nullptr},
        {"a link to a 0644 file in another folder", 077,
         [](const fs::path& folder) {
             makeFile(folder / "elsewhere/real.srt", 0644);
             fs::create_symlink(folder / "elsewhere/real.srt", folder / "shared/captions.srt");
         },
         "elsewhere/real.srt", 0644, "shared/captions.srt"},
        {"a chain of relative links", 022,
         [](const fs::path& folder) {
             makeFile(folder / "elsewhere/real.srt", 0640);
             fs::create_symlink("middle.srt", folder / "shared/captions.srt");
             fs::create_symlink("../elsewhere/real.srt", folder / "shared/middle.srt");
         },
         "elsewhere/real.srt", 0640, "shared/middle.srt"},
        {"a dangling link", 022,
         [](const fs::path& folder) { fs::create_symlink("../elsewhere/real.srt", folder / "shared/captions.srt"); },
         "elsewhere/real.srt", 0644, "shared/captions.srt"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir dir;
        const fs::path folder = dir.path().toStdString();
        fs::create_directories(folder / "shared");
        fs::create_directories(folder / "elsewhere");
        if (test.before)
            test.before(folder);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const std::vector<std::string> sharedBefore = namesIn(folder / "shared");
        {
            Umask umask(test.umask);
            ASSERT_EQ(replaceDocument(folder / "shared/captions.srt", "1\nthe new words\n"), "");
        }
        EXPECT_EQ(readFile(folder / test.written).value_or("(none)"), "1\nthe new words\n");
        EXPECT_EQ(modeOf(folder / test.written), test.mode) << std::oct << modeOf(folder / test.written);
        if (test.link) {
            EXPECT_TRUE(fs::is_symlink(folder / "shared/captions.srt"));
            EXPECT_TRUE(fs::is_symlink(folder / test.link));
            EXPECT_EQ(namesIn(folder / "shared"), sharedBefore);
        }
        EXPECT_EQ(namesIn(folder / "elsewhere").size(), std::string(test.written).starts_with("elsewhere") ? 1u : 0u);
    }
}

TEST(ReplaceDocumentTest, LinksThatLeadNowhereWritableAreRefusedWithTheirReason)
{
    const struct {
        const char* name;
        std::function<void(const fs::path& folder)> links;
        const char* said;
    } cases[] = {
        {"a link into a folder that is gone",
         [](const fs::path& folder) { fs::create_symlink(folder / "gone/real.srt", folder / "captions.srt"); },
         "leads to"},
        {"links in a circle",
         [](const fs::path& folder) {
             fs::create_symlink("other.srt", folder / "captions.srt");
             fs::create_symlink("captions.srt", folder / "other.srt");
         },
         "circle"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir dir;
        const fs::path folder = dir.path().toStdString();
        test.links(folder);
        const std::vector<std::string> before = namesIn(folder);
        const std::string error = replaceDocument(folder / "captions.srt", "words");
        EXPECT_NE(error.find(test.said), std::string::npos) << error;
        EXPECT_NE(error.find("captions.srt"), std::string::npos) << error;
        EXPECT_TRUE(fs::is_symlink(folder / "captions.srt"));
        EXPECT_EQ(namesIn(folder), before);
    }
}

TEST(ReplaceDocumentTest, AFolderInThePlaceIsNeverReplaced)
{
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    fs::create_directories(folder / "captions.srt" / "inside");
    EXPECT_NE(replaceDocument(folder / "captions.srt", "words"), "");
    EXPECT_TRUE(fs::is_directory(folder / "captions.srt" / "inside"));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"captions.srt"});
}

// A group other than the one a new file of this user gets: root may give any, anyone else one of
// their other groups.
std::optional<gid_t> anotherGroup()
{
    if (::geteuid() == 0)
        return ::getegid() == 65534 ? gid_t(1) : gid_t(65534);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t group : groups)
        if (group != ::getegid())
            return group;
    return std::nullopt;
}

TEST(ReplaceDocumentTest, AReplacedFileKeepsItsGroup)
{
    const std::optional<gid_t> group = anotherGroup();
    if (!group)
        GTEST_SKIP() << "this user is in one group only";
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "captions.srt";
    makeFile(file, 0640);
    ASSERT_EQ(::chown(file.c_str(), uid_t(-1), *group), 0);
    ASSERT_EQ(replaceDocument(file, "new words"), "");
    EXPECT_EQ(groupOf(file), *group);
    EXPECT_EQ(modeOf(file), 0640u);
}

// Another user's file, of a group this user is not in, in a folder both may write: the group
// cannot be kept, and the group the file gets instead reads no more than everyone else could.
TEST(ReplaceDocumentTest, AGroupThatCannotBeKeptGainsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making another user's file takes root";
    constexpr uid_t kNobody = 65534;
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const struct {
        unsigned before;
        unsigned after;
    } cases[] = {{0640, 0600}, {0664, 0644}, {0660, 0600}};
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.before));
        const fs::path file = folder / "captions.srt";
        makeFile(file, test.before);
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(::setegid(kNobody), 0);
        ASSERT_EQ(::seteuid(kNobody), 0);
        const std::string error = replaceDocument(file, "new words");
        const unsigned mode = modeOf(file);
        const gid_t group = groupOf(file);
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
        EXPECT_EQ(error, "");
        EXPECT_EQ(group, kNobody);
        EXPECT_EQ(mode, test.after) << std::oct << mode;
    }
}

TEST(ReplaceDocumentTest, TheProgramsOwnStateStaysPrivate)
{
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "state.json";
    Umask umask(022);
    ASSERT_EQ(replaceFile(file, "{}"), "");
    EXPECT_EQ(modeOf(file), 0600u);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(replaceFile(file, "{}"), "");
    EXPECT_EQ(modeOf(file), 0600u);
}

}  // namespace
}  // namespace qv
