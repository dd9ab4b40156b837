// The real program, asked to end while the user's own save of a capture is
// still being encoded, or hangs in a file system that stopped answering.
#include "output/HistoryService.h"
#include "platform/AppPaths.h"
#include "platform/ImageFileReader.h"
#include "platform/UserDefaults.h"
#include "support/FuseFolder.h"
#include "support/NoisyScreen.h"
#include "support/SmallDisk.h"
#include "support/TestHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace {

// Every open of a file on the mount holding folder waits, unanswered, for
// as long as this object lives (a network mount whose server is gone).
// Needs root; isValid() is false where the mark cannot be set.
class StalledMount
{
public:
    explicit StalledMount(const QString &folder)
    {
        m_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
        if (m_fd >= 0
            && ::fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM, AT_FDCWD,
                               QFile::encodeName(folder).constData())
                   != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StalledMount()
    {
        if (m_fd >= 0)
            ::close(m_fd); // lets every waiting open through
    }
    StalledMount(const StalledMount &) = delete;
    StalledMount &operator=(const StalledMount &) = delete;
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

QProcessEnvironment programEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("VornaSuppressPermissionPrompt", "1");
    return env;
}

bool waitForOutput(QProcess &p, const QString &fragment, int ms)
{
    return QTest::qWaitFor(
        [&] {
            p.waitForReadyRead(20);
            return QString::fromUtf8(p.peek(1 << 20)).contains(fragment);
        },
        ms);
}

// Saves into shots (in format, when one is named) without sound or
// preview, then starts the program on display (the test's own when empty);
// true once it has launched.
bool launchSavingInto(QProcess &vorna, const QString &shots, const QString &format = {},
                      const QString &display = {})
{
    UserDefaults::standard().setString("saveDirectory", shots);
    if (!format.isEmpty())
        UserDefaults::standard().setString("defaultFormat", format);
    UserDefaults::standard().setBool("playSound", false);
    UserDefaults::standard().setBool("showFloatingPreview", false);
    if (!UserDefaults::standard().flush())
        return false;
    QProcessEnvironment env = programEnvironment();
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    vorna.setProcessEnvironment(env);
    vorna.setProcessChannelMode(QProcess::MergedChannels);
    vorna.start(QStringLiteral(VORNA_BINARY_PATH), {});
    return vorna.waitForStarted(30000) && waitForOutput(vorna, "[Vorna] applicationDidFinishLaunching: done", 30000);
}

QJsonArray historyManifest()
{
    QFile f(AppPaths::appDataDir() + "/history/manifest.json");
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).array() : QJsonArray();
}

} // namespace

// A capture whose save never returns, then SIGTERM: the program ends within
// a few seconds, and the history has the capture, picture and manifest.
TEST(QuitProcess, SigtermEndsVornaBehindASaveThatNeverReturnsAndKeepsTheHistory)
{
    const QString shots = TestHome::path() + "/Shots";
    SmallDisk disk(shots, 16 << 20);
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error().toStdString();
    QProcess vorna;
    const auto output = [&] { return QString::fromUtf8(vorna.peek(1 << 20)).toStdString(); };
    ASSERT_TRUE(launchSavingInto(vorna, shots)) << output();

    StalledMount stalled(shots);
    if (!stalled.isValid())
        GTEST_SKIP() << "cannot hold the opens of a mount here";
    QProcess second;
    second.setProcessEnvironment(programEnvironment());
    second.start(QStringLiteral(VORNA_BINARY_PATH), {"vorna://capture?mode=fullscreen"});
    ASSERT_TRUE(second.waitForFinished(30000));
    ASSERT_TRUE(waitForOutput(vorna, "[Vorna] url: capture request: fullscreen", 30000)) << output();
    // The history's picture and entry do not wait for the save.
    EXPECT_TRUE(QTest::qWaitFor([] { return historyManifest().size() == 1; }, 30000)) << output();
    QTest::qWait(1500); // the save now waits in the stalled folder

    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(vorna.processId()), SIGTERM);
    const bool ended = vorna.waitForFinished(12000);
    EXPECT_TRUE(ended) << output();
    EXPECT_LT(clock.elapsed(), 9000);
    if (!ended)
        return; // the stalled opens go through as the case ends, and the process with them

    const QJsonArray records = historyManifest();
    ASSERT_EQ(records.size(), 1) << output();
    const QString id = records.first().toObject().value("id").toString();
    const QImage picture(AppPaths::appDataDir() + "/history/" + id + ".png");
    EXPECT_FALSE(picture.isNull());
}

// More captures whose saves never return than the program has threads to
// save with, then SIGTERM: the saves that never got a thread are not waited
// for either, and the program ends.
TEST(QuitProcess, SigtermEndsVornaBehindMoreStuckSavesThanItHasThreads)
{
    const QString shots = TestHome::path() + "/Shots";
    SmallDisk disk(shots, 64 << 20);
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error().toStdString();
    QProcess vorna;
    const auto output = [&] { return QString::fromUtf8(vorna.peek(1 << 20)).toStdString(); };
    ASSERT_TRUE(launchSavingInto(vorna, shots)) << output();

    StalledMount stalled(shots);
    if (!stalled.isValid())
        GTEST_SKIP() << "cannot hold the opens of a mount here";
    // The program saves on one thread a core.
    const int captures = QThread::idealThreadCount() + 1;
    for (int i = 1; i <= captures; ++i) {
        QProcess second;
        second.setProcessEnvironment(programEnvironment());
        second.start(QStringLiteral(VORNA_BINARY_PATH), {"vorna://capture?mode=fullscreen"});
        ASSERT_TRUE(second.waitForFinished(30000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                vorna.waitForReadyRead(20);
                return QString::fromUtf8(vorna.peek(1 << 20)).count("[Vorna] url: capture request: fullscreen") >= i;
            },
            10000))
            << output();
        QTest::qWait(300); // each capture is taken 0.2 s after its request
    }
    QTest::qWait(1500); // every save now waits in the stalled folder, or for a thread

    ::kill(static_cast<pid_t>(vorna.processId()), SIGTERM);
    const bool ended = vorna.waitForFinished(30000);
    EXPECT_TRUE(ended) << output();
    if (!ended)
        return; // the stalled opens go through as the case ends, and the process with them
    EXPECT_EQ(historyManifest().size(), captures) << output();
}

// SIGTERM (a logout) one second after a full-screen HEIC capture of a large,
// detailed screen, while its file is still being encoded: the program waits
// for it, however long that takes. The file is whole under its dated name,
// and the history of the next start names it.
TEST(QuitProcess, SigtermSoonAfterAHeicCaptureKeepsItsFileAndTheHistoryNamesIt)
{
    // Captured at two pixels per point: 3840 x 2160 pixels of noise.
    NoisyScreen screen(1920, 1080);
    ASSERT_TRUE(screen.isReady()) << "no private X server";
    const QString shots = TestHome::path() + "/Shots";
    QDir().mkpath(shots);
    QProcessEnvironment env = programEnvironment();
    env.insert("DISPLAY", screen.display());
    QProcess vorna;
    const auto output = [&] { return QString::fromUtf8(vorna.peek(1 << 20)).toStdString(); };
    ASSERT_TRUE(launchSavingInto(vorna, shots, QStringLiteral("heic"), screen.display())) << output();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VORNA_BINARY_PATH), {"vorna://capture?mode=fullscreen"});
    ASSERT_TRUE(second.waitForFinished(30000));
    // The capture is taken once the program puts it on the clipboard; its
    // file is encoded from then on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.clipboardIsOwned(); }, 30000)) << output();
    QTest::qWait(1000);
    ::kill(static_cast<pid_t>(vorna.processId()), SIGTERM);
    ASSERT_TRUE(vorna.waitForFinished(170000)) << output();
    EXPECT_EQ(vorna.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vorna.exitCode(), 0) << output();

    const QStringList files = QDir(shots).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString() << "\n" << output();
    const QString name = files.first();
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                       "Vorna_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}\\.heic"))
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    const QString path = shots + "/" + name;
    EXPECT_EQ(ImageFileReader::read(path).size(), QSize(3840, 2160));

    HistoryService::resetShared();
    const QList<HistoryItem> items = HistoryService::shared().items();
    ASSERT_EQ(items.size(), 1) << output();
    EXPECT_EQ(items.first().filePath.value_or(QString()), path);
    EXPECT_EQ(items.first().image.pixelSize(), QSize(3840, 2160));
    HistoryService::resetShared();
}

// SIGTERM while a capture of a very large screen is being read: the capture
// is dropped or completes, and the program ends normally, never with a crash
// of the thread that reads it.
TEST(QuitProcess, SigtermDuringTheReadOfALargeCaptureEndsCleanly)
{
    // Captured at two pixels per point: 7680 x 4320 pixels.
    NoisyScreen screen(3840, 2160);
    ASSERT_TRUE(screen.isReady()) << "no private X server";
    const QString shots = TestHome::path() + "/Shots";
    QDir().mkpath(shots);
    QProcessEnvironment env = programEnvironment();
    env.insert("DISPLAY", screen.display());
    QProcess vorna;
    const auto output = [&] { return QString::fromUtf8(vorna.peek(1 << 20)).toStdString(); };
    ASSERT_TRUE(launchSavingInto(vorna, shots, {}, screen.display())) << output();

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VORNA_BINARY_PATH), {"vorna://capture?mode=fullscreen"});
    ASSERT_TRUE(second.waitForFinished(30000));
    ASSERT_TRUE(waitForOutput(vorna, "[Vorna] url: capture request: fullscreen", 30000)) << output();
    // The read starts 0.2 s after the request and takes a while at this size.
    QTest::qWait(400);
    ::kill(static_cast<pid_t>(vorna.processId()), SIGTERM);
    ASSERT_TRUE(vorna.waitForFinished(170000)) << output();
    EXPECT_EQ(vorna.exitStatus(), QProcess::NormalExit) << output();
    EXPECT_EQ(vorna.exitCode(), 0) << output();
    // Whatever was saved is whole.
    for (const QString &name : QDir(shots).entryList(QDir::Files | QDir::Hidden))
        EXPECT_EQ(ImageFileReader::read(shots + "/" + name).size(), QSize(7680, 4320)) << name.toStdString();
}

namespace {

// The program on a private screen of noise, asked for one full-screen
// capture saved as HEIC into shots; once start() is true the capture is on
// the clipboard and its file is being encoded.
class HeicCaptureUnderWay
{
public:
    HeicCaptureUnderWay() : screen(1920, 1080), shots(TestHome::path() + "/Shots") {}

    bool start()
    {
        if (!screen.isReady())
            return false;
        QDir().mkpath(shots);
        if (!launchSavingInto(vorna, shots, QStringLiteral("heic"), screen.display()))
            return false;
        QProcessEnvironment env = programEnvironment();
        env.insert("DISPLAY", screen.display());
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(VORNA_BINARY_PATH), {"vorna://capture?mode=fullscreen"});
        return second.waitForFinished(30000) && QTest::qWaitFor([&] { return screen.clipboardIsOwned(); }, 30000);
    }

    std::string output() { return QString::fromUtf8(vorna.peek(1 << 20)).toStdString(); }
    void signal(int number) { ::kill(static_cast<pid_t>(vorna.processId()), number); }

    NoisyScreen screen;
    const QString shots;
    QProcess vorna;
};

QStringList savedFiles(const QString &shots)
{
    return QDir(shots).entryList({"Vorna_*"}, QDir::Files);
}

} // namespace

// kill -9 while the HEIC file of a large, detailed capture is still being
// encoded: the history's picture and entry were written at once, and the
// next start has the capture.
TEST(QuitProcess, KilledWhileAHeicFileIsEncodedTheHistoryHasTheCapture)
{
    HeicCaptureUnderWay run;
    ASSERT_TRUE(run.start()) << run.output();

    const QString history = AppPaths::appDataDir() + "/history/";
    QString id;
    const bool historyFirst = QTest::qWaitFor(
        [&] {
            const QJsonArray records = historyManifest();
            id = records.isEmpty() ? QString() : records.first().toObject().value("id").toString();
            return !id.isEmpty() && QFile::exists(history + id + ".png") && savedFiles(run.shots).isEmpty();
        },
        30000);
    run.signal(SIGKILL);
    ASSERT_TRUE(run.vorna.waitForFinished(30000));
    ASSERT_TRUE(historyFirst) << "the history waited for the HEIC file: "
                              << savedFiles(run.shots).join(", ").toStdString();

    HistoryService::resetShared();
    const QList<HistoryItem> items = HistoryService::shared().items();
    ASSERT_EQ(items.size(), 1) << run.output();
    EXPECT_EQ(items.first().id, QUuid::fromString(id));
    EXPECT_EQ(items.first().image.image().size(), QSize(3840, 2160));
    HistoryService::resetShared();
}

// A second SIGTERM while the quit waits for a long HEIC encoding ends the
// program at once; the history already has the capture.
TEST(QuitProcess, ASecondSigtermEndsTheQuitAtOnce)
{
    HeicCaptureUnderWay run;
    ASSERT_TRUE(run.start()) << run.output();

    run.signal(SIGTERM);
    ASSERT_FALSE(run.vorna.waitForFinished(500)) << run.output();
    run.signal(SIGTERM);
    ASSERT_TRUE(run.vorna.waitForFinished(170000)) << run.output();
    EXPECT_EQ(run.vorna.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(run.output().find("[Vorna] quit: asked again to end; ending without waiting further")
                != std::string::npos)
        << run.output();
    // It did not wait for the file.
    EXPECT_TRUE(savedFiles(run.shots).isEmpty()) << savedFiles(run.shots).join(", ").toStdString();
    HistoryService::resetShared();
    EXPECT_EQ(HistoryService::shared().items().size(), 1);
    HistoryService::resetShared();
}

// A Vorna started half a second after a SIGTERM, while the first one's quit
// waits for a save into a folder that stopped answering: it waits for the
// first to give up on the save (if that has not happened yet), and starts in
// its place, although a call into the folder still holds what is left of
// the first process (and its files) until the folder answers again. Nor
// does the folder hold up its own launch.
TEST(QuitProcess, AStartDuringAQuitWaitsForItAndStarts)
{
    const QString shots = TestHome::path() + "/Shots";
    FuseFolder folder(shots);
    if (!folder.isMounted())
        GTEST_SKIP() << "cannot mount a FUSE folder: " << folder.error().toStdString();
    QProcess vorna;
    const auto output = [&] { return QString::fromUtf8(vorna.peek(1 << 20)).toStdString(); };
    ASSERT_TRUE(launchSavingInto(vorna, shots)) << output();

    ASSERT_TRUE(folder.answerInterrupts(false));
    ASSERT_TRUE(folder.hang("all"));
    QProcess capture;
    capture.setProcessEnvironment(programEnvironment());
    capture.start(QStringLiteral(VORNA_BINARY_PATH), {"vorna://capture?mode=fullscreen"});
    ASSERT_TRUE(capture.waitForFinished(30000));
    ASSERT_TRUE(waitForOutput(vorna, "[Vorna] url: capture request: fullscreen", 30000)) << output();
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.waiting("all") > 0; }, 30000)) << output();

    ::kill(static_cast<pid_t>(vorna.processId()), SIGTERM);
    QTest::qWait(500);
    QProcess next;
    next.setProcessEnvironment(programEnvironment());
    next.setProcessChannelMode(QProcess::MergedChannels);
    next.start(QStringLiteral(VORNA_BINARY_PATH), {});
    const auto nextOutput = [&] { return QString::fromUtf8(next.peek(1 << 20)).toStdString(); };
    EXPECT_TRUE(waitForOutput(next, "[Vorna] applicationDidFinishLaunching: done", 60000)) << nextOutput();
    EXPECT_EQ(vorna.state(), QProcess::Running) << "what is left of the first still waits in the folder";
    folder.release();
    EXPECT_TRUE(vorna.waitForFinished(30000)) << output();
    next.terminate();
    EXPECT_TRUE(next.waitForFinished(30000)) << nextOutput();
}
