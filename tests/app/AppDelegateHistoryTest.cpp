#include "app/AppDelegate.h"

#include "model/AppState.h"
#include "output/HistoryService.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "support/GatedFile.h"
#include "support/RecordingAlertPresenter.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

TEST(AppDelegateHistory, LaunchFillsTheStateFromTheStoredHistory)
{
    const QString dir = AppPaths::appDataDir() + "/history";
    QDir().mkpath(dir);
    const QString id = "0A1B2C3D-0000-4000-8000-000000000001";
    QImage img(20, 10, QImage::Format_RGB32);
    img.fill(Qt::red);
    // Each open of the PNG waits for a gate that notices a reader on the UI
    // thread: not even its header is read there.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buffer, "PNG"));
    GatedFile gate(dir + "/" + id + ".png", png);
    if (!gate.isValid())
        GTEST_SKIP() << "opens cannot be held up here (fanotify needs root)";
    QFile manifest(dir + "/manifest.json");
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write("[{\"date\" : \"2024-05-01T10:00:00Z\", \"id\" : \"" + id.toUtf8() + "\", \"mode\" : \"window\"}]");
    manifest.close();

    AppDelegate delegate;
    QSignalSpy launched(&delegate, &AppDelegate::launched);
    delegate.applicationDidFinishLaunching({});
    // The history arrives after the launch sequence has returned.
    EXPECT_TRUE(delegate.appState().history().isEmpty());
    ASSERT_TRUE(launched.wait(30000));
    ASSERT_EQ(delegate.appState().history().size(), 1);
    EXPECT_EQ(delegate.appState().history().first().id, QUuid::fromString(id));
    EXPECT_EQ(delegate.appState().history().first().mode, CaptureMode::window);
    EXPECT_EQ(delegate.appState().history().first().image.pixelSize(), QSize(20, 10));
    EXPECT_GT(gate.opens(), 0);
    EXPECT_FALSE(gate.uiThreadWaited());
}

TEST(AppDelegateHistory, ALongCaptureReadBackFromItsPngOpensInTheEditor)
{
    // Longer than Qt decodes by default (128 MiB of pixels).
    RecordingAlertPresenter alerts;
    AppDelegate delegate;
    QImage page(1440, 24000, QImage::Format_RGB32);
    page.fill(QColor(30, 90, 160));
    const QString path = AppPaths::home() + "/long.png";
    ASSERT_TRUE(page.save(path));
    const ImageHandle image = ImageHandle::fromFile(path, 2.0);

    delegate.appState().openInEditor(image);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.appState().isEditorOpen() || !alerts.alerts.isEmpty(); },
                                120000));
    EXPECT_TRUE(alerts.alerts.isEmpty());
    ASSERT_EQ(delegate.appState().capturedImage(), image);
    EXPECT_EQ(image.image().size(), QSize(1440, 24000));
    EXPECT_EQ(image.image().pixel(700, 23000), QColor(30, 90, 160).rgb());
}

namespace {

// A saved file in folder, named for the given moment as the save names
// files, last written at another.
void writeSavedFile(const QString &folder, const QDateTime &named, const QString &extension,
                    const QDateTime &modified)
{
    const QString path = folder + "/Vorna_" + named.toLocalTime().toString("yyyy-MM-dd_HH-mm-ss") + "." + extension;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("saved bytes");
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

// A run ended between a save and its entry's update: the next launch gives
// the entry its file back, but only where no doubt remains.
TEST(AppDelegateHistory, LaunchGivesEntriesBackTheFilesTheirSavesLeft)
{
    const QString shots = AppPaths::home() + "/Shots";
    QDir().mkpath(shots);
    UserDefaults::standard().setString("saveDirectory", shots);
    const QString dir = AppPaths::appDataDir() + "/history";
    QDir().mkpath(dir);
    const QDateTime t0 = QDateTime::fromString("2024-05-01T10:00:00Z", Qt::ISODate);
    const auto id = [](int n) { return QStringLiteral("0A1B2C3D-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')); };
    // Entries: the number of its id, seconds after t0, and its path.
    const QList<std::tuple<int, int, QString>> entries = {
        {1, 0, {}},                // its HEIC was named 20 s later: given back
        {2, 600, "B"},             // has its file
        {3, 605, {}},              // the only file that fits is the one of entry 2
        {4, 1200, {}},             // one file named before it, one older than its name
        {5, 1800, {}},             // two entries, two files, each fitting both
        {6, 1801, {}},
    };
    const QString bPath = shots + "/Vorna_" + t0.addSecs(610).toLocalTime().toString("yyyy-MM-dd_HH-mm-ss") + ".png";
    QJsonArray records;
    for (const auto &[n, secs, path] : entries) {
        QJsonObject record{{"id", id(n)}, {"date", t0.addSecs(secs).toString(Qt::ISODate)}, {"mode", "fullscreen"}};
        if (!path.isEmpty())
            record.insert("filePath", bPath);
        records.append(record);
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(dir + "/" + id(n) + ".png"));
    }
    QFile manifest(dir + "/manifest.json");
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    manifest.write(QJsonDocument(records).toJson());
    manifest.close();
    writeSavedFile(shots, t0.addSecs(20), "heic", t0.addSecs(21));
    writeSavedFile(shots, t0.addSecs(610), "png", t0.addSecs(610));
    writeSavedFile(shots, t0.addSecs(1190), "png", t0.addSecs(1190));
    writeSavedFile(shots, t0.addSecs(1210), "jpeg", t0.addSecs(1100));
    writeSavedFile(shots, t0.addSecs(1805), "webp", t0.addSecs(1805));
    writeSavedFile(shots, t0.addSecs(1806), "webp", t0.addSecs(1807));
    ASSERT_EQ(QDir(shots).entryList(QDir::Files).size(), 6);

    const auto pathOf = [](const QList<HistoryItem> &items, const QString &id) {
        for (const HistoryItem &item : items) {
            if (item.id == QUuid::fromString(id))
                return item.filePath.value_or(QString());
        }
        return QStringLiteral("(no entry)");
    };
    const QString aPath = shots + "/Vorna_" + t0.addSecs(20).toLocalTime().toString("yyyy-MM-dd_HH-mm-ss") + ".heic";
    {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching({});
        EXPECT_TRUE(QTest::qWaitFor([&] { return pathOf(delegate.appState().history(), id(1)) == aPath; }, 30000));
        const QList<HistoryItem> items = delegate.appState().history();
        ASSERT_EQ(items.size(), 6);
        EXPECT_EQ(pathOf(items, id(1)), aPath);
        EXPECT_EQ(pathOf(items, id(2)), bPath);
        for (const int n : {3, 4, 5, 6})
            EXPECT_EQ(pathOf(items, id(n)), QString()) << n;
    }
    // On disk too.
    HistoryService::resetShared();
    const QList<HistoryItem> again = HistoryService::shared().items();
    EXPECT_EQ(pathOf(again, id(1)), aPath);
    EXPECT_EQ(pathOf(again, id(3)), QString());
    HistoryService::resetShared();
}
