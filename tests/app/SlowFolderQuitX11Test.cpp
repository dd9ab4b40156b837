// The real program asked to end while its save or its cloud copy goes into
// a folder that is slow (a network folder over a weak link) or does not
// answer at all (one whose server went away).
#include "output/HistoryService.h"
#include "platform/AppPaths.h"
#include "platform/ImageFileReader.h"
#include "platform/UserDefaults.h"
#include "support/FuseFolder.h"
#include "support/NoisyScreen.h"
#include "support/TestHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// The program on a private screen of noise, with the save folder and the
// preferences set; it is killed at the end should it still run.
class Vorna
{
public:
    explicit Vorna(const NoisyScreen &screen)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("VornaSuppressPermissionPrompt", "1");
        env.insert("DISPLAY", screen.display());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Vorna()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    bool launch()
    {
        m_process.start(QStringLiteral(VORNA_BINARY_PATH), {});
        return m_process.waitForStarted(30000) && waitForOutput("[Vorna] applicationDidFinishLaunching: done");
    }
    // A full-screen capture, asked for the way a link does.
    bool capture()
    {
        QProcess second;
        second.setProcessEnvironment(m_process.processEnvironment());
        second.start(QStringLiteral(VORNA_BINARY_PATH), {"vorna://capture?mode=fullscreen"});
        return second.waitForFinished(30000) && waitForOutput("[Vorna] url: capture request: fullscreen");
    }
    void terminate() { ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM); }
    bool waitForEnd(int ms) { return m_process.waitForFinished(ms); }
    int exitCode() const { return m_process.exitCode(); }
    bool waitForOutput(const QString &fragment)
    {
        return QTest::qWaitFor(
            [&] {
                m_process.waitForReadyRead(20);
                return output().contains(fragment);
            },
            30000);
    }
    QString output() { return QString::fromUtf8(m_process.peek(1 << 20)); }

private:
    QProcess m_process;
};

void setPreferences(const QString &saveDirectory, bool cloudCopy)
{
    UserDefaults::standard().setString("saveDirectory", saveDirectory);
    UserDefaults::standard().setBool("playSound", false);
    UserDefaults::standard().setBool("showFloatingPreview", false);
    UserDefaults::standard().setBool("iCloudSyncEnabled", cloudCopy);
    ASSERT_TRUE(UserDefaults::standard().flush());
}

QJsonArray historyManifest()
{
    QFile f(AppPaths::appDataDir() + "/history/manifest.json");
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).array() : QJsonArray();
}

} // namespace

// SIGTERM while the capture's file crawls into a slow save folder, at
// several speeds: the program waits as long as the write moves on and ends
// with the whole file under its name, nothing temporary beside it, and the
// history naming it.
TEST(SlowFolderQuit, SigtermDuringASlowSaveWaitsForTheWholeFile)
{
    // Noise around the program's window, saved within a limit of 1.5 MB.
    NoisyScreen screen(1280, 800);
    ASSERT_TRUE(screen.isReady()) << "no private X server";
    for (const qint64 rate : {100 * 1000, 400 * 1000, 1000 * 1000}) {
        SCOPED_TRACE(rate);
        TestHome::reset();
        HistoryService::resetShared();
        const QString shots = TestHome::path() + "/Shots";
        FuseFolder folder(shots, rate);
        if (!folder.isMounted())
            GTEST_SKIP() << folder.error().toStdString();
        setPreferences(shots, false);
        UserDefaults::standard().setInteger("maxFileSizeKB", 1500);
        ASSERT_TRUE(UserDefaults::standard().flush());
        Vorna vorna(screen);
        ASSERT_TRUE(vorna.launch()) << vorna.output().toStdString();
        ASSERT_TRUE(vorna.capture()) << vorna.output().toStdString();
        // Ended while the file is on its way.
        ASSERT_TRUE(QTest::qWaitFor([&] { return folder.bytesWritten() > 0; }, 30000)) << vorna.output().toStdString();
        vorna.terminate();
        ASSERT_TRUE(vorna.waitForEnd(120000)) << vorna.output().toStdString();
        EXPECT_EQ(vorna.exitCode(), 0);

        const QStringList files = QDir(folder.backingPath()).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString() << "\n" << vorna.output().toStdString();
        EXPECT_TRUE(files.first().startsWith("Vorna_") && files.first().endsWith(".png")) << files.first().toStdString();
        EXPECT_GT(QFileInfo(folder.backingPath() + "/" + files.first()).size(), 1000 * 1000);
        EXPECT_FALSE(ImageFileReader::read(folder.backingPath() + "/" + files.first()).isNull());
        const QJsonArray records = historyManifest();
        ASSERT_EQ(records.size(), 1) << vorna.output().toStdString();
        EXPECT_EQ(records.first().toObject().value("filePath").toString(), shots + "/" + files.first());
    }
}

// SIGTERM while the cloud copy waits on a cloud folder that stopped
// answering: the program ends within a few seconds, saying so, and the
// capture's own file and its history entry are kept.
TEST(SlowFolderQuit, SigtermWhileTheCloudFolderDoesNotAnswerEndsVorna)
{
    NoisyScreen screen(1280, 800);
    ASSERT_TRUE(screen.isReady()) << "no private X server";
    const QString shots = TestHome::path() + "/Shots";
    QDir().mkpath(shots);
    FuseFolder cloud(TestHome::path() + "/Nextcloud");
    if (!cloud.isMounted())
        GTEST_SKIP() << cloud.error().toStdString();
    setPreferences(shots, true);
    Vorna vorna(screen);
    ASSERT_TRUE(vorna.launch()) << vorna.output().toStdString();
    ASSERT_TRUE(cloud.hang("mkdir"));
    ASSERT_TRUE(vorna.capture()) << vorna.output().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cloud.waiting("mkdir") > 0; }, 30000)) << vorna.output().toStdString();
    QElapsedTimer clock;
    clock.start();
    vorna.terminate();
    // Far more than the program waits for a call that does not return.
    const bool ended = vorna.waitForEnd(30000);
    ASSERT_TRUE(ended) << "still running after 30 s\n" << vorna.output().toStdString();
    EXPECT_TRUE(vorna.output().contains("has waited on the file system for 5000 ms")) << vorna.output().toStdString();
    const QStringList files = QDir(shots).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    EXPECT_EQ(ImageFileReader::read(shots + "/" + files.first()).size(), QSize(2560, 1600));
    const QJsonArray records = historyManifest();
    ASSERT_EQ(records.size(), 1) << vorna.output().toStdString();
}
