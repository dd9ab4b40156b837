#include "app/TemporaryFileSweep.h"

#include "model/AppState.h"
#include "output/HistoryService.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "support/TestHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A file last changed an hour ago.
bool writeOld(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("left over") != 9)
        return false;
    f.close();
    const qint64 hourAgo = QDateTime::currentSecsSinceEpoch() - 3600;
    const timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

} // namespace

// The launch sweep removes what interrupted writes of the history, the
// preferences and the settings left in the program's own folders, and
// leaves files of such names in the save folder, which are the user's.
TEST(TemporaryFileSweep, RemovesLeftReplacementsOfItsOwnFilesOnlyInItsOwnFolders)
{
    TestHome::reset();
    UserDefaults::resetStandard();
    AppState state;
    const QString shots = TestHome::path() + "/Shots";
    state.setSaveDirectory(shots);
    const QStringList gone = {HistoryService::defaultStoreDir() + "/manifest.json.AbCdEf",
                              HistoryService::defaultStoreDir() + "/0A1B2C3D-0000-4000-8000-000000000001.png.QwErTy",
                              AppPaths::appConfigDir() + "/defaults.json.ZxCvBn",
                              AppPaths::appDataDir() + "/settings.json.PoIuYt"};
    const QString users = shots + "/photos.json.AbCdEf";
    for (const QString &path : gone + QStringList{users}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(writeOld(path)) << path.toStdString();
    }
    QFuture<int> sweep = TemporaryFileSweep::start(state);
    sweep.waitForFinished();
    EXPECT_EQ(sweep.result(), gone.size());
    for (const QString &path : gone)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(users));
}
