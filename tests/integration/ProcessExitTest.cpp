// The program itself: it starts on its first screen and ends cleanly when
// asked to (SIGTERM, as a desktop session does at logout).
#include "Classes/transfer/OrbiskDownloadManager.h"
#include "support/TestService.h"

#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace
{

TEST(ProcessExit, TheProgramEndsCleanlyOnSigterm)
{
    QTemporaryDir data;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    QStringList arguments { "--data-dir", data.path() };
    if (auto service = TestService::load()) arguments << "--service-config" << service->serviceConfig();
    app.start(QStringLiteral(TAVRO_BINARY_DIR "/tavro"), arguments);
    ASSERT_TRUE(app.waitForStarted(10000));
    EXPECT_FALSE(app.waitForFinished(1500)) << "it keeps running until asked to stop";
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << app.readAllStandardError().toStdString();
    EXPECT_EQ(app.exitCode(), 0);
}

TEST(ProcessExit, ABadServiceConfigurationIsRefused)
{
    QTemporaryDir data;
    QFile config(data.filePath("config.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"TAVRO_REGISTRATION_URL_AMERICA": "http://plain.example/jabber"})");
    config.close();
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(TAVRO_BINARY_DIR "/tavro"),
        { "--data-dir", data.path(), "--service-config", config.fileName() });
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_EQ(app.exitCode(), 2);
}

// A client thread that outlives the bounded wait at exit is left running; the
// managers it uses must still be there while the static objects of the
// process are destroyed (a use after free shows under AddressSanitizer).
TEST(ProcessExit, AThreadStillRunningAtExitFindsTheDownloadManagerAlive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static std::atomic<bool> running { false };
            std::thread([] {
                OrbiskDownloadManager &downloads = OrbiskDownloadManager::sharedInstance();
                for (;;) {
                    downloads.bytestreamCount();
                    downloads.pendingFileMoveCount();
                    running.store(true);
                }
            }).detach();
            while (!running.load())
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
