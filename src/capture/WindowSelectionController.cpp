/*
 * Opens one picker overlay per screen and routes every way out of the pick through close(). Each
 * WindowSelectionWindow gets the same window list, the snapshot for its screen, the beep and two
 * callbacks that call back into close(). While a pick is open, Escape is watched through the first
 * overlay's content view. close() takes the completion and the overlay list out of the members
 * before any other work, so the completion runs at most once and a nested close() finds nothing
 * left to do.
 */
#include "capture/WindowSelectionController.h"

#include "capture/OverlayBackdrop.h"
#include "capture/WindowSelectionNSView.h"
#include "capture/WindowSelectionWindow.h"
#include "platform/Compositing.h"
#include "platform/EscapeKeyWatch.h"
#include "platform/HiddenWindowWait.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

WindowSelectionController::WindowSelectionController(QObject *parent)
    : QObject(parent)
    , m_beep([] { QApplication::beep(); })
{
}

WindowSelectionController::~WindowSelectionController()
{
    // QPointer reads null for overlays that are already deleted, and deleting null does nothing.
    for (const QPointer<WindowSelectionWindow> &overlay : std::as_const(m_overlays))
        delete overlay.data();
}

void WindowSelectionController::begin(const QList<ShareableWindow> &windows, Completion completion)
{
    // Any earlier pick ends here, so its completion gets nothing and its overlays are removed
    // before new ones open.
    close(std::nullopt);
    m_completion = std::move(completion);

    // Where no compositing manager blends windows, the overlays show a
    // picture of the screens beneath their dimming.
    Snapshots snapshots;
    if (!Compositing::isActive())
        snapshots = m_snapshotSource
            ? m_snapshotSource()
            : OverlayBackdrop::captureScreens(OverlayBackdrop::Resolution::screenPixels).value_or(Snapshots());

    // The callbacks live in the overlays, which can outlive this controller, so each one checks
    // that the controller still exists before it calls close().
    QPointer<WindowSelectionController> self(this);
    auto onSelect = [self](const ShareableWindow &window) {
        if (self)
            self->close(window);
    };
    auto onCancel = [self] {
        if (self)
            self->close(std::nullopt);
    };
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        // value() gives a null image for a screen with no picture. This includes every screen when
        // compositing is active and the snapshot hash stays empty.
        auto *overlay = new WindowSelectionWindow(screens[i], windows, snapshots.value(quint32(i)), onSelect,
                                                  onCancel, m_beep);
        m_overlays.append(overlay);
        overlay->makeKeyAndOrderFront();
    }
    if (!m_overlays.isEmpty())
        m_escapeKey = std::make_unique<EscapeKeyWatch>(m_overlays.first()->contentView());
}

void WindowSelectionController::close(std::optional<ShareableWindow> window)
{
    // Cleared before any hide or callback runs, so a close() or begin() made from inside the
    // completion starts from an empty state.
    Completion completion = std::exchange(m_completion, Completion());
    const QList<QPointer<WindowSelectionWindow>> overlays = std::exchange(m_overlays, {});
    m_escapeKey.reset();
    for (const QPointer<WindowSelectionWindow> &overlay : overlays) {
        if (!overlay)
            continue;
        // Where the picked window is read off the screen, the overlay
        // must be gone from it first, and leave nothing of itself behind.
        if (window) {
            overlay->contentView()->showScreenAsItWas();
            HiddenWindowWait::aboutToHide(overlay->windowHandle());
        }
        overlay->hide();
        // close() usually runs inside one of the view's own event handlers.
        overlay->deleteLater();
    }
    if (completion)
        completion(std::move(window));
}

QList<WindowSelectionWindow *> WindowSelectionController::overlays() const
{
    QList<WindowSelectionWindow *> result;
    // Overlays that were deleted elsewhere are left out.
    for (const QPointer<WindowSelectionWindow> &overlay : m_overlays)
        if (overlay)
            result.append(overlay.data());
    return result;
}
