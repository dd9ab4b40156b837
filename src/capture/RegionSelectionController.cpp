/*
 * Runs one region selection at a time. start() defers the screen pictures to the next event-loop
 * turn; openOverlays() then puts one RegionSelectionWindow on each screen, and each window's
 * callback leads to finish(). A generation counter, raised by every start and every finish, makes
 * a deferred picture-taking that a later call has overtaken return without opening anything.
 * finish() empties all state before touching the windows, so the completion runs at most once.
 */
#include "capture/RegionSelectionController.h"

#include "capture/RegionSelectionNSView.h"
#include "capture/RegionSelectionWindow.h"

#include "platform/EscapeKeyWatch.h"
#include "platform/HiddenWindowWait.h"
#include "platform/Log.h"
#include "capture/OverlayBackdrop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

RegionSelectionController::RegionSelectionController(QObject *parent)
    : QObject(parent)
{
}

RegionSelectionController::~RegionSelectionController()
{
    // Overlays still open are destroyed here without the completion being called.
    for (const QPointer<RegionSelectionWindow> &window : std::as_const(m_windows))
        delete window.data();
}

void RegionSelectionController::start(Completion completion)
{
    // A second start while a selection runs ends the first one (with
    // nothing) rather than piling a second set of overlays on top.
    if (m_pending || !m_windows.isEmpty())
        finish(std::nullopt);
    m_completion = std::move(completion);
    m_pending = true;
    const quint64 generation = ++m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != m_generation)
            return;
        const Snapshots snapshots = m_snapshotSource ? m_snapshotSource() : captureDisplaySnapshots();
        // Checked again after the pictures are taken, so a selection ended meanwhile opens no
        // overlays.
        if (generation != m_generation)
            return;
        m_pending = false;
        openOverlays(snapshots);
    });
}

void RegionSelectionController::openOverlays(const Snapshots &snapshots)
{
    QPointer<RegionSelectionController> self(this);
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        // A screen missing from the pictures, or an empty set, gets a null image.
        const QImage snapshot = snapshots.isEmpty() ? QImage() : snapshots.value(quint32(i));
        // The overlay may outlive the controller; its callback then does nothing.
        auto *window = new RegionSelectionWindow(screens[i], snapshot, [self](std::optional<QRectF> rect) {
            if (self)
                self->finish(rect);
        });
        m_windows.append(window);
        window->makeKeyAndOrderFront();
    }
    // Escape reaches the last overlay opened.
    if (!m_windows.isEmpty())
        m_escapeKey = std::make_unique<EscapeKeyWatch>(m_windows.last()->contentView());
}

void RegionSelectionController::finish(std::optional<QRectF> rect)
{
    // State is taken and cleared first, so a finish() or start() reached while hiding finds
    // nothing left to end.
    const QList<QPointer<RegionSelectionWindow>> windows = std::exchange(m_windows, {});
    m_escapeKey.reset();
    Completion completion = std::exchange(m_completion, Completion());
    m_pending = false;
    ++m_generation;
    for (const QPointer<RegionSelectionWindow> &window : windows) {
        if (!window)
            continue;
        // The selected area is read next: not with the overlay in it (its
        // frame at the area's edges, in the window's own coordinates).
        if (rect) {
            const QPointF primary = QGuiApplication::primaryScreen()
                ? QPointF(QGuiApplication::primaryScreen()->geometry().topLeft())
                : QPointF();
            // rect is relative to the primary screen's top-left corner; adding that corner and
            // subtracting the window's corner gives window coordinates, e.g. primary at (0,0),
            // window at (1440,0), rect at (1500,100) gives (60,100).
            const QRect framed = rect->translated(primary - QPointF(window->geometry().topLeft())).toAlignedRect();
            HiddenWindowWait::aboutToHide(window->windowHandle(), framed);
        }
        window->hide();
        // finish() usually runs inside one of the view's own event handlers.
        window->deleteLater();
    }
    // Parented to the application, with the completion and rect copied, so the call still happens
    // if the controller is destroyed first.
    QTimer::singleShot(handBackDelayMs, QCoreApplication::instance(), [completion, rect] {
        if (completion)
            completion(rect);
    });
}

QList<RegionSelectionWindow *> RegionSelectionController::windows() const
{
    QList<RegionSelectionWindow *> result;
    for (const QPointer<RegionSelectionWindow> &window : m_windows)
        if (window)
            result.append(window.data());
    return result;
}

RegionSelectionController::Snapshots RegionSelectionController::captureDisplaySnapshots()
{
    OverlayBackdrop::ErrorHandlers log;
    log.content = [](const QString &error) {
        vlog(QStringLiteral("[Vorna] magnifier: SCShareableContent failed: ") + error);
    };
    log.display = [](quint32 displayID, const QString &error) {
        vlog(QStringLiteral("[Vorna] magnifier: capture failed for display ") + QString::number(displayID)
             + QStringLiteral(": ") + error);
    };
    // A failed capture of all screens yields an empty set.
    return OverlayBackdrop::captureScreens(OverlayBackdrop::Resolution::twoPerPoint, log).value_or(Snapshots());
}
