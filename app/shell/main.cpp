// quorvantelle: the desktop program. See CommandLine.h and LaunchConfiguration.h for its options.
#include "sdk/crashes/Forwarding/ZEApplicationForwarder.h"
#include "app/shell/ApplicationShell.h"
#include "app/shell/CommandLine.h"
#include "app/shell/QVApplication.h"
#include "app/shell/RunningInstance.h"
#include "app/shell/TerminationSignal.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/QtDispatcher.h"

#include <iostream>
#include <memory>

int main(int argc, char** argv)
{
    // Before the application, which needs a display, and before anything is made in the home folder.
    const auto commandLine = qv::shell::CommandLine::parse(qv::shell::CommandLine::argumentsOf(argc, argv));
    if (commandLine.request != qv::shell::CommandLine::Request::Run)
        return commandLine.answer();
    qv::shell::QVApplication application(argc, argv);
    // Every road out goes through the quit request, which may ask first.
    application.setQuitOnLastWindowClosed(false);
    ze::ZEApplicationForwarder::registerForwarding();
    auto config = qv::shell::LaunchConfiguration::fromCommandLine(commandLine);
    // One program per data folder: a start while one runs gives it the files and ends, before
    // it signs in (which would end the running one's sign-in) or touches the account's files.
    const std::filesystem::path dataFolder = qv::applicationDataFolder();
    const QString channel = qv::shell::RunningInstance::channelName(dataFolder);
    QStringList files = config.mediaFiles;
    if (!config.libraryFile.isEmpty())
        files << config.libraryFile;
    bool handedOver = false;
    const std::unique_ptr<qv::shell::DataFolderLock> home =
        qv::shell::RunningInstance::claimOrHandOver(dataFolder, channel, files, handedOver);
    if (handedOver)
        return 0;
    if (!home) {
        std::cerr << "Quorvantelle already runs on this data folder and does not answer; nothing was opened.\n";
        return 1;
    }
    qv::QtDispatcher mainQueue;
    qv::Preferences preferences;
    qv::shell::ApplicationShell shell(mainQueue, preferences, std::move(config));
    qv::shell::RunningInstance instance(channel, [&shell](const QStringList& paths) { shell.openHandedOver(paths); });
    // An ending program takes no more files: a start meanwhile waits for the end and opens them.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&shell, &instance] {
        instance.stopTaking();
        shell.applicationWillTerminate();
    });
    // Ends without asking, and without asking the windows either, as quit() would: nothing kept is
    // lost with the process.
    qv::shell::TerminationSignal termination([] { QCoreApplication::exit(0); });
    shell.applicationDidFinishLaunching();
    return application.exec();
}
