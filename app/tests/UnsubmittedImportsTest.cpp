// The account's unsubmitted imports on disk: kept in the list's order as the list changes, apart
// per account, gone once the list is empty, and a damaged file kept aside rather than read as an
// empty list or overwritten.
#include "app/UnsubmittedImports.h"
#include "model/QVFilePending.h"
#include "model/QVMediaFile.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

namespace qv {
namespace {

std::shared_ptr<QVFilePending> imported(const QString& path)
{
    auto file = std::make_shared<QVFilePending>();
    auto media = std::make_shared<QVMediaFile>();
    media->url = QUrl::fromLocalFile(path);
    file->mediaFiles.push_back(media);
    return file;
}

class UnsubmittedImportsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    UnsubmittedImports imports{folder.filePath("imports").toStdString()};
};

TEST_F(UnsubmittedImportsTest, TheListIsKeptPerAccountInItsOrderUntilItIsEmpty)
{
    const QString odd = "/media/card/take 2\nnew line \"quoted\" é.wav";
    ASSERT_EQ(imports.keep("ann", {imported("/media/b roll.mov"), imported(odd), std::make_shared<QVFilePending>()}), "");
    ASSERT_EQ(imports.keep("bo", {imported("/media/bo.wav")}), "");
    EXPECT_EQ(imports.kept("ann"), (QStringList{"/media/b roll.mov", odd}));
    EXPECT_EQ(imports.kept("bo"), QStringList{"/media/bo.wav"});

    // One submitted: the rest stays.
    ASSERT_EQ(imports.keep("ann", {imported(odd)}), "");
    EXPECT_EQ(imports.kept("ann"), QStringList{odd});
    // All submitted or removed: nothing is left on disk, and the other account keeps its own.
    ASSERT_EQ(imports.keep("ann", {}), "");
    EXPECT_FALSE(std::filesystem::exists(imports.fileOf("ann")));
    EXPECT_TRUE(imports.kept("ann").isEmpty());
    EXPECT_EQ(imports.kept("bo"), QStringList{"/media/bo.wav"});
}

TEST_F(UnsubmittedImportsTest, ADamagedListIsKeptAsideAndNotReadAsEmpty)
{
    ASSERT_EQ(imports.keep("ann", {imported("/media/a.wav")}), "");
    for (const char* damaged : {"{\"media\": [\"/media/a.w", "[]", "{\"media\": 3}"}) {
        SCOPED_TRACE(damaged);
        std::filesystem::remove_all(folder.filePath("imports").toStdString());
        std::filesystem::create_directories(folder.filePath("imports").toStdString());
        std::ofstream(imports.fileOf("ann")) << damaged;
        EXPECT_TRUE(imports.kept("ann").isEmpty());
        EXPECT_FALSE(std::filesystem::exists(imports.fileOf("ann")));
        std::ifstream aside(imports.fileOf("ann").string() + ".corrupt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), damaged);
    }
}

}  // namespace
}  // namespace qv
