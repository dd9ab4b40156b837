#include "app/AppDelegate.h"
#include "app/OpenArguments.h"
#include "app/TerminationWatch.h"
#include "model/SettingsPersistence.h"
#include "platform/Log.h"
#include "platform/SingleInstance.h"
#include "platform/SymbolIcon.h"
#include "platform/UserDefaults.h"
#include "settings/InterfaceLanguage.h"

#include <QApplication>
#include <QDir>
#include <optional>
#include <unistd.h>

namespace {
// How long a later start waits for a Vorna that is ending to be gone.
constexpr int kWaitForQuitMs = 120000;
} // namespace

// Hands this process's links and files to the running Vorna. Runs before
// any application object exists, so it needs no display. When that Vorna
// is ending, waits for it to be gone and returns nothing: this process then
// holds the lock and starts in its place.
static std::optional<int> handOver(SingleInstance &instance, int argc, char **argv)
{
    SingleInstance::Request request;
    char *cwd = ::getcwd(nullptr, 0);
    if (cwd) {
        request.workingDirectory = QByteArray(cwd);
        ::free(cwd);
    }
    request.arguments = OpenArguments::fromCommandLine(argc, argv, true);
    if (request.arguments.size() > SingleInstance::maxArguments) {
        vlog(QStringLiteral("[Vorna] instance: only the first %1 of %2 arguments are handed over")
                 .arg(SingleInstance::maxArguments)
                 .arg(request.arguments.size()));
        request.arguments.resize(SingleInstance::maxArguments);
    }
    // Arguments too long to be a link or path are left here.
    for (qsizetype i = request.arguments.size() - 1; i >= 0; --i) {
        if (request.arguments[i].size() > OpenArguments::maxArgumentBytes) {
            vlog(QStringLiteral("[Vorna] open: ignored an overlong argument (%1 bytes)").arg(request.arguments[i].size()));
            request.arguments.removeAt(i);
        }
    }
    while (!request.arguments.isEmpty() && SingleInstance::encode(request).size() > SingleInstance::maxRequestBytes) {
        vlog(QStringLiteral("[Vorna] open: ignored an argument of %1 bytes").arg(request.arguments.last().size()));
        request.arguments.removeLast();
    }
    if (!instance.runningInstanceIsQuitting()) {
        QString error;
        if (SingleInstance::sendToRunningInstance(instance.socketPath(), request, 10000, &error,
                                                  [&instance] { return instance.runningInstanceIsQuitting(); })) {
            vlog(QStringLiteral("[Vorna] instance: handed %1 argument(s) to the running Vorna")
                     .arg(request.arguments.size()));
            return 0;
        }
        if (!instance.runningInstanceIsQuitting() && !instance.waitToTakeOver(0)) {
            vlog("[Vorna] instance: could not hand over to the running Vorna: " + error);
            return 1;
        }
    }
    vlog(QStringLiteral("[Vorna] instance: the running Vorna is ending; waiting for it to be gone"));
    if (!instance.waitToTakeOver(kWaitForQuitMs)) {
        vlog(QStringLiteral("[Vorna] instance: the running Vorna has not ended within %1 s; not starting")
                 .arg(kWaitForQuitMs / 1000));
        return 1;
    }
    vlog(QStringLiteral("[Vorna] instance: the Vorna that was ending is gone; starting in its place"));
    return std::nullopt;
}

int main(int argc, char **argv)
{
    // Before any other thread starts.
    TerminationWatch::start();
    // One Vorna per user: a later one hands its arguments over and ends.
    SingleInstance instance(QStringLiteral(VORNA_APP_ID));
    SingleInstance::Role role = instance.claim();
    if (role == SingleInstance::Role::secondary) {
        if (const auto rc = handOver(instance, argc, argv))
            return *rc;
        role = SingleInstance::Role::primary;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorna"));
    QApplication::setApplicationVersion(QStringLiteral(VORNA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(VORNA_APP_ID));
    // Every window carries the program's picture in its title bar and the
    // task switcher, the same one the tray shows.
    QApplication::setWindowIcon(SymbolIcon::asset(QStringLiteral("StatusIcon")));
    app.setProperty("vornaBuildNumber", QStringLiteral(VORNA_BUILD_NUMBER));
    QApplication::setQuitOnLastWindowClosed(false);
    // First of the program's handlers of the quit, so that it covers them
    // all. A later start waits for this process to be gone from the moment
    // it begins to end, and takes the lock as soon as this one lets go of
    // it, before the process ends without waiting for a stuck thread.
    TerminationWatch::install(
        app, [&instance] { instance.markQuitting(); }, [&instance] { instance.release(); });
    // The language chosen in the settings takes effect from this start on.
    InterfaceLanguage::apply();

    AppDelegate delegate;
    const QStringList arguments = app.arguments();
    QMetaObject::invokeMethod(&delegate, [&delegate, arguments] { delegate.applicationDidFinishLaunching(arguments); },
                              Qt::QueuedConnection);

    // Links and files of this launch are handled once the launch has run;
    // those of later processes as they arrive.
    const QList<QByteArray> openArguments = OpenArguments::fromCommandLine(argc, argv, false);
    const QString workingDirectory = QDir::currentPath();
    if (!openArguments.isEmpty())
        QMetaObject::invokeMethod(
            &delegate, [&delegate, openArguments, workingDirectory] { delegate.openArguments(openArguments, workingDirectory); },
            Qt::QueuedConnection);
    if (role == SingleInstance::Role::primary) {
        QObject::connect(&instance, &SingleInstance::requestReceived, &delegate,
                         [&delegate](const SingleInstance::Request &request) {
                             delegate.receiveHandOver(request.arguments, QString::fromUtf8(request.workingDirectory));
                         });
        instance.listen();
    }
    const int rc = app.exec();
    instance.announceQuit();
    // Nothing of ours may run once the application object is gone: the
    // saves, history writes and captures under way end here.
    bool whole = delegate.finishWorkAtQuit();
    whole = SettingsPersistence::shared().finishWritesAtQuit() && whole;
    whole = UserDefaults::standard().finishWritesAtQuit() && whole;
    if (!whole) {
        vlog(QStringLiteral("[Vorna] quit: ending without the work that waits on the file system"));
        instance.release();
        ::_exit(rc);
    }
    return rc;
}
