// What the desktop's end of the real program (SIGTERM) leaves for the next start: an import in
// the pending list, not submitted yet, is kept on this computer under the account and is in the
// pending list of the next start, which says so.
#include "app/UnsubmittedImports.h"
#include "app/shell/tests/EndToEndSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <signal.h>

namespace qv::shell::program_end {
namespace {

constexpr const char* kEmail = "ender@example.com";

class ProgramEndEndToEnd : public ProgramOnService {
protected:
    void SetUp() override
    {
        ProgramOnService::SetUp();
        if (HasFatalFailure())
            return;
        service->signUp(kEmail, &uid);
        // Verified: the account may import.
        service->serviceWrite("users/" + uid + "/status", DatabaseValue(30));
        // Signed in here once, the sign-in kept in the data folder the real program starts on.
        launchAndSignIn(kEmail, 0);
        shell.reset();
    }

    QStringList kept() const { return UnsubmittedImports(UnsubmittedImports::defaultFolder()).kept(uid); }

    // Ends the `launch`th program as the desktop does, once it has its own handler for it; true
    // when it ended by its own end (status 0).
    bool endByDesktop(QProcess& program, std::size_t launch)
    {
        EXPECT_TRUE(waitFor([&] { return catchesSignal(program.processId(), SIGTERM); }));
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        const bool ended = program.waitForFinished(static_cast<int>(kStepDeadline * 1000));
        EXPECT_TRUE(ended) << programLog(launch).toStdString();
        return ended && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    }

    std::string uid;
};

TEST_F(ProgramEndEndToEnd, AnImportInTheListAtSigtermIsInTheListOfTheNextStart)
{
    const QString take = home.path() + "/first take.mp3";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(test::testMedia("sine10.mp3")), take));

    // Opened with the program, the file waits in its pending list, kept on disk as it came in.
    ProgramStart withTheFile;
    withTheFile.arguments = {take};
    QProcess& first = startProgram(withTheFile);
    ASSERT_TRUE(waitFor([&] { return kept() == QStringList{take}; }, 2 * kStepDeadline)) << programLog(1).toStdString();
    ASSERT_TRUE(endByDesktop(first, 1));
    EXPECT_EQ(kept(), QStringList{take});

    // The next start puts it in the list again (a list without it would be kept so at once) and
    // says why.
    QProcess& second = startProgram();
    ASSERT_TRUE(waitFor([&] { return programLog(2).contains("1 import(s) not submitted at the last end are back in the list"); },
                        2 * kStepDeadline))
        << programLog(2).toStdString();
    ASSERT_TRUE(endByDesktop(second, 2));
    EXPECT_EQ(kept(), QStringList{take}) << programLog(2).toStdString();
}

}  // namespace
}  // namespace qv::shell::program_end
