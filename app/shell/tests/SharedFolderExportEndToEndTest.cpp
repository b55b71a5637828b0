// Exports into a folder a team shares, in the program's own window against a service of the
// test's own: captions written over a colleague-readable file stay readable to colleagues, a
// new document gets what the umask leaves, a link in the folder is written through and stays a
// link, and the settings file is a file like the user's others.
#include "app/shell/ApplicationShell.h"
#include "app/shell/tests/EndToEndSupport.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qv::shell {
namespace {

constexpr const char* kSharedFile = "SHAREDFOLDEREXPORT0000000000000001";

unsigned modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0u;
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SharedFolderExportEndToEnd : public ProgramOnService {
protected:
    void SetUp() override
    {
        // The usual desktop umask: new files readable by everyone, writable by their owner.
        before_ = ::umask(022);
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        shared = home.path() + "/shared";
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_TRUE(QDir().mkpath(home.path() + "/elsewhere"));
        openOnlyTranscript("team@example.com", kSharedFile, "Interview",
                           oneRangeTranscript({"hello", "and", "welcome", "to", "the", "show"}, 400, "Ann"), 6);
    }

    void TearDown() override
    {
        ProgramOnService::TearDown();
        ::umask(before_);
    }

    // Exports through the File menu's `action` into `path`, saying yes when the save dialog asks
    // whether to replace what is there, and waits until the file's bytes are no longer `old`.
    void exportOver(const char* action, const QString& path, const QByteArray& old)
    {
        choose(action);
        ASSERT_FALSE(HasFatalFailure());
        QFileDialog* dialog = shell->savePanels().currentDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [dialog] {
            for (QMessageBox* box : dialog->findChildren<QMessageBox*>())
                if (box->isVisible() && box->button(QMessageBox::Yes))
                    box->button(QMessageBox::Yes)->click();
        });
        answer.start(10);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
        EXPECT_TRUE(waitFor([&] {
            const QByteArray now = contentsOf(path);
            return !now.isEmpty() && now != old;
        })) << path.toStdString();
    }

    QString shared;

private:
    mode_t before_ = 0;
};

TEST_F(SharedFolderExportEndToEnd, ExportsKeepTheModesOfWhatTheyReplaceAndNewOnesTakeTheUmask)
{
    const QByteArray old = "1\n00:00:00,000 --> 00:00:01,000\nlast week's captions\n";
    // Last week's file at `path`, with the permissions `mode`.
    const auto place = [&](const QString& path, unsigned mode) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(old) == old.size());
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    };
    const QString srt = shared + "/Interview.srt";
    const QString linked = home.path() + "/elsewhere/Interview.fcpxml";
    const struct {
        const char* name;
        const char* action;
        std::function<void()> before;
        QString path;     // what the save dialog is given
        QString written;  // where the export lands
        unsigned mode;
    } cases[] = {
        {"captions over a colleague-readable file", "exportToSubRip:", [&] { place(srt, 0644); }, srt, srt, 0644},
        {"captions over a file for the group alone", "exportToSubRip:", [&] { place(srt, 0640); }, srt, srt, 0640},
        {"a new Word document", "exportToWord:", {}, shared + "/Interview.docx", shared + "/Interview.docx", 0644},
        {"an editor's document through a link", "exportToFinalCutProXXML:",
         [&] {
             place(linked, 0664);
             ASSERT_TRUE(QFile::link(linked, shared + "/Interview.fcpxml"));
         },
         shared + "/Interview.fcpxml", linked, 0664},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.before)
            test.before();
        ASSERT_FALSE(HasFatalFailure());
        exportOver(test.action, test.path, contentsOf(test.written));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(modeOf(test.written), test.mode) << std::oct << modeOf(test.written);
        EXPECT_TRUE(QFileInfo(test.path).isSymLink() == (test.path != test.written));
    }
    EXPECT_TRUE(contentsOf(srt).contains("hello and welcome"));
    EXPECT_TRUE(contentsOf(linked).contains("hello and welcome"));
    EXPECT_EQ(QDir(shared).entryList(QDir::Files | QDir::System | QDir::Hidden).join(' ').toStdString(),
              "Interview.docx Interview.fcpxml Interview.srt");

    // The settings, written as the program went (the export choices among them), hold no secret:
    // the user reads and edits them as any file of theirs.
    ASSERT_TRUE(QFileInfo::exists(preferences->filePath()));
    EXPECT_EQ(modeOf(preferences->filePath()), 0644u);
}

}  // namespace
}  // namespace qv::shell
