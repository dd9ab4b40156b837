/*
 * Finds the folders the program writes into and removes old temporary files from them on a
 * background thread. folders gathers the state's folders, trims and tilde-expands them, and keeps
 * each path once in first-seen order. start reads that list on the calling thread, adds the cloud
 * folder on the worker, and tells the removal whether each folder is in the program's own list. A
 * flag raised at aboutToQuit stops the loop between folders.
 */
#include "app/TemporaryFileSweep.h"

#include "model/AppState.h"
#include "output/HistoryService.h"
#include "output/ICloudDrive.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>
#include <atomic>

namespace {

// Never waited for at exit: a folder on a mount that no longer answers must
// not keep the program from ending. Work still running then stops between
// folders once the application quits.
std::atomic<bool> g_quitting{false};

QThreadPool &sweepPool()
{
    // Built once on first use and never deleted; the quit hook is connected only if an application
    // exists at that moment.
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        threads->setObjectName(QStringLiteral("temporary file sweep"));
        // A single thread, so sweeps started one after another run in turn.
        threads->setMaxThreadCount(1);
        threads->setThreadPriority(QThread::LowPriority);
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { g_quitting = true; });
        return threads;
    }();
    return *pool;
}

} // namespace

QStringList TemporaryFileSweep::folders(const AppState &state)
{
    QStringList all{state.saveDirectory()};
    all += state.savedPaths();
    all += {HistoryService::defaultStoreDir(), AppPaths::appDataDir(), AppPaths::appConfigDir()};
    QStringList unique;
    QSet<QString> seen;
    for (const QString &folder : std::as_const(all)) {
        // Comparison is on the trimmed, expanded path, so "~/Pictures" and its expanded form count
        // once; empty entries are dropped.
        const QString path = AppPaths::expandTilde(folder.trimmed());
        if (!path.isEmpty() && !seen.contains(path)) {
            seen.insert(path);
            unique.append(path);
        }
    }
    return unique;
}

QFuture<int> TemporaryFileSweep::start(const AppState &state)
{
    const QStringList named = folders(state);
    const QStringList own = {HistoryService::defaultStoreDir(), AppPaths::appDataDir(), AppPaths::appConfigDir()};
    return QtConcurrent::run(&sweepPool(), [named, own] {
        QStringList all = named;
        if (const auto cloud = iCloudDriveFolderURL())
            all.append(cloud->toLocalFile());
        // With staleAfterMinutes at 10, the cutoff is 600 seconds before the worker starts.
        const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-60 * staleAfterMinutes);
        int removed = 0;
        for (const QString &folder : std::as_const(all)) {
            // A folder already being swept is finished first.
            if (g_quitting)
                break;
            removed += AtomicFile::removeStaleTemporaries(folder, cutoff, own.contains(folder));
        }
        if (removed > 0)
            vlog(QStringLiteral("[Vorna] launch: removed %1 left-over temporary file(s)").arg(removed));
        return removed;
    });
}
