// The program's telemetry store, from outside: what stands in the place of one of the store's files
// and is not a file (here a link leading nowhere), or in the place of the telemetry folder and is
// not a folder the program can write in, is set aside with a line saying so, and the logs an
// earlier launch could not send reach the ingestion sink all the same. The program's data folder
// holding the telemetry folder is never moved.
#include "services/hub/tests/HubTestSupport.h"
#include "services/ingestion/IngestionSink.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace qv::shell {
namespace {

class TelemetryStoreTest : public ::testing::Test {
protected:
    // Seconds a launch may take to reach the awaited state.
    static constexpr int kDeadlineSeconds = 30;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        hub::HubServer::Options options;
        options.dataFolder = (home.path() + "/service").toStdString();
        options.hashIterations = 1000;
        service = std::make_unique<hub::testing::RunningService>(options);
    }

    void TearDown() override
    {
        for (QProcess* launch : launches) {
            launch->kill();
            launch->waitForFinished();
            delete launch;
        }
        service.reset();
    }

    static bool waitUntil(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > kDeadlineSeconds * 1000)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Starts the program on the test's home and service, sending to `sink`; its output goes to
    // the file `output()` names.
    QProcess& launch(const qv::services::IngestionSink& sink)
    {
        auto* program = new QProcess;
        launches.push_back(program);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
        environment.insert("XDG_DATA_HOME", home.path() + "/data");
        environment.insert("XDG_CACHE_HOME", home.path() + "/cache");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::MergedChannels);
        program->setStandardOutputFile(output());
        program->start(QStringLiteral(QV_PROGRAM), {"--service", service->url().toString(), "--telemetry",
                                                    QString::fromStdString(sink.baseUrl())});
        EXPECT_TRUE(program->waitForStarted());
        return *program;
    }

    QString output() const { return home.path() + QStringLiteral("/launch-%1.log").arg(launches.size()); }

    // The lines of the last launch's output that contain `text`.
    QStringList outputLinesWith(const QString& text) const
    {
        QFile file(output());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList found;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.contains(text.toUtf8()))
                found << QString::fromUtf8(line);
        return found;
    }

    // The session ids of every session start the sink took.
    static std::vector<std::string> sessionsIn(const qv::services::IngestionSink& sink)
    {
        std::vector<std::string> sessions;
        for (const auto& request : sink.requests()) {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (body.is_object() && body.contains("logs"))
                for (const auto& log : body["logs"])
                    if (log.value("type", "") == "startSession")
                        sessions.push_back(log.value("sid", ""));
        }
        return sessions;
    }

    static bool sent(const qv::services::IngestionSink& sink, const std::string& session)
    {
        const auto sessions = sessionsIn(sink);
        return std::find(sessions.begin(), sessions.end(), session) != sessions.end();
    }

    // Launches the program against an ingestion service that turns its logs away and kills it
    // once it has tried to send its session, which stays unsent in the store; answers its id,
    // empty when none was sent.
    std::string unsentLaunch()
    {
        qv::services::IngestionSink refusing;
        refusing.setDefaultResponse({503, {}});
        if (!refusing.start())
            return {};
        QProcess& first = launch(refusing);
        EXPECT_TRUE(waitUntil([&] { return !sessionsIn(refusing).empty(); })) << "the first launch sent no session";
        const auto sessions = sessionsIn(refusing);
        first.kill();
        EXPECT_TRUE(first.waitForFinished(kDeadlineSeconds * 1000));
        refusing.stop();
        return sessions.empty() ? std::string() : sessions.front();
    }

    std::filesystem::path store() const
    {
        return std::filesystem::path(home.path().toStdString()) / "data" / "com.harrowfenlake.quorvantelle"
            / "com.doridorir.zavedurov" / "Logs.sqlite";
    }

    QTemporaryDir home;
    std::unique_ptr<hub::testing::RunningService> service;
    std::vector<QProcess*> launches;
};

// A launch whose logs the ingestion service turned away ends without notice, its logs left in the
// store's write-ahead log; before the next launch, the store's shared memory has become a link to
// a file that is gone. That launch sets the link aside, saying so once, and sends the earlier
// launch's logs and its own.
TEST_F(TelemetryStoreTest, aLinkInTheStoresPlaceIsSetAsideOnceAndTheEarlierLaunchsLogsAreSent)
{
    const std::string earlierSession = unsentLaunch();
    ASSERT_FALSE(earlierSession.empty());

    const std::filesystem::path shared = store().string() + "-shm";
    const std::filesystem::path gone = std::filesystem::path(home.path().toStdString()) / "gone";
    std::filesystem::remove(shared);
    std::filesystem::create_symlink(gone, shared);

    qv::services::IngestionSink taking;
    ASSERT_TRUE(taking.start());
    launch(taking);
    EXPECT_TRUE(waitUntil([&] { return sent(taking, earlierSession); })) << "the earlier launch's session was not sent";
    EXPECT_TRUE(waitUntil([&] {
        const auto sessions = sessionsIn(taking);
        return std::any_of(sessions.begin(), sessions.end(), [&](const auto& sid) { return sid != earlierSession; });
    })) << "the launch sent no session of its own";

    const QString setAside = QString::fromStdString(shared.string() + " is not a usable file; it was kept as "
                                                    + store().string() + ".damaged-1-shm.");
    EXPECT_EQ(outputLinesWith(setAside).size(), 1) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
    EXPECT_EQ(outputLinesWith("[ZavEdurov] ERROR").size(), 1) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
    // The link is kept as it was, and nothing was made where it led.
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(store().string() + ".damaged-1-shm", error), gone) << error.message();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(gone)));
}

// A link leading nowhere in the telemetry folder's place turned every file the SDK makes away, at
// every launch, with some thirty error lines and no log sent. The launch sets it aside, saying so
// once, makes the folder, and sends its logs.
TEST_F(TelemetryStoreTest, aLinkInTheTelemetryFoldersPlaceIsSetAsideOnceAndTheLaunchsLogsAreSent)
{
    const std::filesystem::path folder = store().parent_path();
    const std::filesystem::path gone = std::filesystem::path(home.path().toStdString()) / "gone";
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::create_symlink(gone, folder);

    qv::services::IngestionSink taking;
    ASSERT_TRUE(taking.start());
    launch(taking);
    EXPECT_TRUE(waitUntil([&] { return !sessionsIn(taking).empty(); })) << "the launch sent no session";
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::is_regular_file(store()); }));

    const QString setAside = QString::fromStdString(folder.string() + " is not a folder this program can write in; it was kept as "
                                                    + folder.string() + ".damaged-1 and a new one is made.");
    EXPECT_EQ(outputLinesWith(setAside).size(), 1) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
    EXPECT_EQ(outputLinesWith("[ZavEdurov] ERROR").size(), 1) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(folder.string() + ".damaged-1", error), gone) << error.message();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(gone)));
}

// The program's data folder holds the telemetry's folder and the program's own files (its
// sign-in, the changes it keeps for the user). Whatever stands in its place and is not a folder the
// program can write in (restored from a read-only copy, made by another user, a link leading
// nowhere, a file) is left as it is, with everything in it: the telemetry keeps the launch's logs in
// memory, sends them, and says once why nothing is stored. Once the folder can be written again,
// the next launch stores its logs there and has nothing to say.
TEST_F(TelemetryStoreTest, whatStandsInTheDataFoldersPlaceIsLeftAsItIsAndTheLaunchsLogsAreSent)
{
    namespace fs = std::filesystem;
    const fs::path folder = store().parent_path().parent_path();
    const fs::path gone = fs::path(home.path().toStdString()) / "gone";
    const std::string kept = R"({"path":"transcripts/F/words/w1","values":{"name":"gale"}})";
    const auto programFolder = [&](fs::perms perms) {
        return [&, perms] {
            fs::create_directories(folder / "kept-changes");
            std::ofstream(folder / "kept-changes" / "account.jsonl") << kept;
            fs::permissions(folder, perms);
        };
    };
    struct Kind {
        std::string name;
        std::function<void()> make;
    };
    std::vector<Kind> kinds{
        {"a link leading nowhere", [&] { fs::create_symlink(gone, folder); }},
        {"a file", [&] { std::ofstream(folder) << "somebody's bytes"; }},
    };
    // Permissions do not keep the superuser out.
    const fs::path scratch = fs::path(home.path().toStdString()) / "scratch";
    std::ofstream(scratch) << "read only";
    fs::permissions(scratch, fs::perms::owner_read);
    if (::access(scratch.c_str(), W_OK) != 0) {
        kinds.push_back({"a folder it may read and not write", programFolder(fs::perms::owner_read | fs::perms::owner_exec)});
        kinds.push_back({"a folder it may not read", programFolder(fs::perms::none)});
    }
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind + " in the data folder's place");
        if (fs::is_directory(fs::symlink_status(folder)))
            fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
        fs::create_directories(folder.parent_path());
        make();
        const auto before = fs::symlink_status(folder).type();

        qv::services::IngestionSink taking;
        ASSERT_TRUE(taking.start());
        QProcess& program = launch(taking);
        EXPECT_TRUE(waitUntil([&] { return !sessionsIn(taking).empty(); })) << "the launch sent no session";
        const QString leftAlone = QString::fromStdString(
            folder.string() + " is not a folder this program can write in; it is left as it is and nothing is kept on disk.");
        EXPECT_EQ(outputLinesWith(leftAlone).size(), 1) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
        EXPECT_EQ(outputLinesWith("[ZavEdurov] ERROR").size(), 1) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
        program.kill();
        EXPECT_TRUE(program.waitForFinished(kDeadlineSeconds * 1000));
        EXPECT_EQ(fs::symlink_status(folder).type(), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder.string() + ".damaged-1")));
        if (before == fs::file_type::directory) {
            fs::permissions(folder, fs::perms::owner_all);
            std::ifstream journal(folder / "kept-changes" / "account.jsonl");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(journal), {}), kept);
            EXPECT_FALSE(fs::exists(store()));
        } else {
            fs::remove(folder);
        }

        // Writable again, the data folder takes the telemetry's store.
        qv::services::IngestionSink next;
        ASSERT_TRUE(next.start());
        QProcess& again = launch(next);
        EXPECT_TRUE(waitUntil([&] { return !sessionsIn(next).empty(); })) << "the next launch sent no session";
        EXPECT_TRUE(fs::is_regular_file(store()));
        EXPECT_EQ(outputLinesWith("[ZavEdurov] ERROR").size(), 0) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
        // One program runs per data folder: the next kind's launch must not find this one.
        again.kill();
        EXPECT_TRUE(again.waitForFinished(kDeadlineSeconds * 1000));
    }
}

// A telemetry folder the program may not write in, holding an earlier launch's unsent logs, is set
// aside whole; the launch reads those logs from it and sends them with its own.
TEST_F(TelemetryStoreTest, aTelemetryFolderThatCannotBeWrittenIsSetAsideAndItsUnsentLogsAreSent)
{
    const std::filesystem::path scratch = std::filesystem::path(home.path().toStdString()) / "scratch";
    std::ofstream(scratch) << "read only";
    std::filesystem::permissions(scratch, std::filesystem::perms::owner_read);
    if (::access(scratch.c_str(), W_OK) == 0)
        GTEST_SKIP() << "permissions are not enforced for this user (the superuser ignores them)";

    const std::string earlierSession = unsentLaunch();
    ASSERT_FALSE(earlierSession.empty());
    const std::filesystem::path folder = store().parent_path();
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);

    qv::services::IngestionSink taking;
    ASSERT_TRUE(taking.start());
    launch(taking);
    EXPECT_TRUE(waitUntil([&] { return sent(taking, earlierSession); })) << "the earlier launch's session was not sent";
    const QString setAside = QString::fromStdString(folder.string() + " is not a folder this program can write in; it was kept as "
                                                    + folder.string() + ".damaged-1 and a new one is made.");
    EXPECT_EQ(outputLinesWith(setAside).size(), 1) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.string() + ".damaged-1/Logs.sqlite"));
    std::filesystem::permissions(folder.string() + ".damaged-1", std::filesystem::perms::owner_all);
}

// A store the program may read and not write, in folders it may not write, up to the data home:
// nothing can be set aside or made there. The unsent logs an earlier launch left in it are read
// and sent all the same, with the launch's own, and the launch says once why nothing is stored.
TEST_F(TelemetryStoreTest, theUnsentLogsOfAStoreThatCannotBeWrittenInFoldersThatCannotBeWrittenAreSent)
{
    namespace fs = std::filesystem;
    const fs::path scratch = fs::path(home.path().toStdString()) / "scratch";
    std::ofstream(scratch) << "read only";
    fs::permissions(scratch, fs::perms::owner_read);
    if (::access(scratch.c_str(), W_OK) == 0)
        GTEST_SKIP() << "permissions are not enforced for this user (the superuser ignores them)";

    const std::string earlierSession = unsentLaunch();
    ASSERT_FALSE(earlierSession.empty());
    const fs::path dataHome = fs::path(home.path().toStdString()) / "data";
    const std::vector<fs::path> chain{store().parent_path(), store().parent_path().parent_path(), dataHome};
    fs::permissions(store(), fs::perms::owner_read);
    for (const fs::path& folder : chain)
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    qv::services::IngestionSink taking;
    ASSERT_TRUE(taking.start());
    launch(taking);
    EXPECT_TRUE(waitUntil([&] { return sent(taking, earlierSession); })) << "the earlier launch's session was not sent";
    EXPECT_TRUE(waitUntil([&] {
        const auto sessions = sessionsIn(taking);
        return std::any_of(sessions.begin(), sessions.end(), [&](const auto& sid) { return sid != earlierSession; });
    })) << "the launch sent no session of its own";
    const QString cannot = QString::fromStdString(store().parent_path().parent_path().string()
                                                  + " is not a folder this program can write in; it is left as it is and nothing is kept on disk.");
    EXPECT_EQ(outputLinesWith(cannot).size(), 1) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
    EXPECT_EQ(outputLinesWith("[ZavEdurov] ERROR").size(), 1) << outputLinesWith("[ZavEdurov]").join('\n').toStdString();
    for (const fs::path& folder : chain)
        fs::permissions(folder, fs::perms::owner_all);
}

}  // namespace
}  // namespace qv::shell
