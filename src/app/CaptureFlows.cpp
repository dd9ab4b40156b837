/*
 * Turns each capture request into one flow: it emits started, checks screen access where the mode
 * needs it, shows a picker, region overlay or countdown, and then has the pixels grabbed and
 * handed to the pipeline on this object's thread. Each step is deferred with single-shot timers,
 * so a request returns at once. m_underWay counts deliveries that are scheduled but have not yet
 * reached the pipeline; the quit path reads it to report captures that are dropped. Callbacks hold
 * a QPointer to this object and stop if it is gone. Countdown windows are tracked so that any
 * still open are deleted along with the object.
 */
#include "app/CaptureFlows.h"

#include "app/CapturePipeline.h"
#include "app/ScreenRecordingPermission.h"
#include "capture/CaptureService.h"
#include "capture/RegionSelectionController.h"
#include "capture/ScrollCaptureService.h"
#include "capture/TimerOverlayView.h"
#include "capture/WindowSelectionController.h"
#include "model/AppState.h"
#include "model/PreferenceRange.h"
#include "platform/AlertPresenter.h"
#include "platform/Compositing.h"
#include "platform/HiddenWindowWait.h"
#include "platform/Localized.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

CaptureFlows::CaptureFlows(AppState &appState, CapturePipeline &pipeline, RegionSelectionController &regionSelector,
                           WindowSelectionController &windowSelector, ScrollCaptureService &scrollCaptureService,
                           QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_pipeline(pipeline)
    , m_regionSelector(regionSelector)
    , m_windowSelector(windowSelector)
    , m_scrollCaptureService(scrollCaptureService)
{
}

// Entries whose window has already been destroyed read as null, and deleting null does nothing.
CaptureFlows::~CaptureFlows()
{
    for (const QPointer<QWidget> &window : std::as_const(m_countdownWindows))
        delete window.data();
}

// Synchronous form: an absent or null image is dropped without touching the counter.
void CaptureFlows::deliver(const std::optional<QImage> &image, CaptureMode mode)
{
    if (!image || image->isNull())
        return;
    // In a turn of its own, so that the grab and the pipeline together do
    // not hold up the UI thread for longer than a frame.
    ++m_underWay;
    // The counter rises before the turn is queued and falls when it runs, so capturesUnderWay
    // covers the gap in between.
    QTimer::singleShot(0, this, [this, captured = *image, mode] {
        --m_underWay;
        m_pipeline.handleCapture(captured, mode);
    });
}

// Asynchronous form: the counter falls once the future delivers, even if the result is empty or
// null.
void CaptureFlows::deliver(QFuture<std::optional<QImage>> image, CaptureMode mode)
{
    // The pixels are fetched off this thread; the pipeline runs here when
    // they arrive.
    ++m_underWay;
    // With this object as context, the continuation runs on its thread.
    image.then(this, [this, mode](const std::optional<QImage> &captured) {
        --m_underWay;
        if (captured && !captured->isNull())
            m_pipeline.handleCapture(*captured, mode);
    });
}

// When set, m_screenAccess replaces the platform permission check.
bool CaptureFlows::requestScreenAccess() const
{
    return m_screenAccess ? m_screenAccess() : ScreenRecordingPermission::preflight();
}

// Each mode maps to its own flow; a value outside the switch does nothing.
void CaptureFlows::performCapture(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::window: captureWindow(); break;
    case CaptureMode::region: captureRegion(); break;
    case CaptureMode::scrolling: captureScrolling(); break;
    case CaptureMode::timed: captureTimed(); break;
    case CaptureMode::fullscreen: captureFullScreen(); break;
    }
}

// Full screen does not ask for screen access. The delay is counted as under way, and deliver
// counts again before this turn lowers the counter, so the count never reads zero in between.
void CaptureFlows::captureFullScreen()
{
    emit started(CaptureMode::fullscreen);
    ++m_underWay;
    QTimer::singleShot(fullScreenDelayMs, this, [this] {
        --m_underWay;
        deliver(CaptureService::captureFullScreenInBackground(), CaptureMode::fullscreen);
    });
}

void CaptureFlows::captureWindow()
{
    emit started(CaptureMode::window);
    // started has already been emitted at this point; without access, only the relaunch alert
    // follows.
    if (!requestScreenAccess()) {
        QTimer::singleShot(0, this, [this] { showRelaunchAlert(); });
        return;
    }
    QTimer::singleShot(0, this, [this] {
        const QList<ShareableWindow> windows = CaptureService::listWindows();
        if (windows.isEmpty()) {
            AlertPresenter::Alert alert;
            alert.style = AlertPresenter::Style::warning;
            alert.title = localized("No Windows Available");
            alert.informativeText = localized("Vorna couldn't find any capturable windows. Make sure at least one "
                                              "app window is open and visible.");
            alert.buttons = {localized("OK")};
            AlertPresenter::current().present(alert);
            return;
        }
        // The picker's overlays get Escape themselves; raising the
        // program's own windows here would only cover the windows to pick
        // and take the focus from them.
        QPointer<CaptureFlows> weak(this);
        // A cancelled picker passes nullopt. The chosen window is copied, and the grab waits for a
        // later turn so the picker can finish closing first.
        m_windowSelector.begin(windows, [weak](std::optional<ShareableWindow> window) {
            if (!weak || !window)
                return;
            const ShareableWindow picked = *window;
            QTimer::singleShot(0, weak.data(), [weak, picked] {
                if (weak)
                    weak->deliver(CaptureService::captureWindowInBackground(picked), CaptureMode::window);
            });
        });
    });
}

void CaptureFlows::captureRegion()
{
    emit started(CaptureMode::region);
    if (!requestScreenAccess()) {
        QTimer::singleShot(0, this, [this] { showRelaunchAlert(); });
        return;
    }
    // Region capture waits overlayDelayMs before showing the selection overlay.
    QTimer::singleShot(overlayDelayMs, this, [this] {
        QPointer<CaptureFlows> weak(this);
        m_regionSelector.start([weak](std::optional<QRectF> rect) {
            if (!weak || !rect)
                return;
            const QRectF area = *rect;
            QTimer::singleShot(0, weak.data(), [weak, area] {
                if (weak)
                    weak->deliver(CaptureService::captureRegionInBackground(area), CaptureMode::region);
            });
        });
    });
}

void CaptureFlows::captureScrolling()
{
    emit started(CaptureMode::scrolling);
    QTimer::singleShot(overlayDelayMs, this, [this] {
        QPointer<CaptureFlows> weak(this);
        m_regionSelector.start([weak](std::optional<QRectF> rect) {
            if (!weak || !rect)
                return;
            // Scrolling checks no screen access; the service's finished image goes through the
            // synchronous deliver.
            weak->m_scrollCaptureService.startScrollCapture(*rect, [weak](std::optional<QImage> image) {
                if (weak)
                    weak->deliver(image, CaptureMode::scrolling);
            });
        });
    });
}

void CaptureFlows::captureTimed()
{
    emit started(CaptureMode::timed);
    // The stored preference is clamped into its range before use.
    const int seconds = static_cast<int>(PreferenceRanges::countdownSeconds.clamp(m_appState.countdownSeconds()));
    QPointer<CaptureFlows> weak(this);
    showCountdown(seconds, [weak] {
        if (!weak)
            return;
        // Without a compositor, the grab waits uncompositedRepaintDelayMs so the screen can
        // repaint where the badge was.
        const int delay = Compositing::isActive() ? 0 : uncompositedRepaintDelayMs;
        QTimer::singleShot(delay, weak.data(), [weak] {
            if (weak)
                weak->deliver(CaptureService::captureFullScreenInBackground(), CaptureMode::timed);
        });
    });
}

void CaptureFlows::showCountdown(int seconds, std::function<void()> completion)
{
    // The countdown uses the active window's screen, otherwise the primary screen; with no screen,
    // nothing is shown and completion never runs.
    QScreen *screen = nullptr;
    if (QWidget *active = QApplication::activeWindow())
        screen = active->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;

    // The whole screen's centre, not the area left free by panels.
    const QPointF centre = QRectF(screen->geometry()).center();
    // The badge is centred on the screen. For example, a 1920×1080 screen at the origin with a
    // side of 200 gives a top-left corner of (860, 440).
    const QRect frame(qRound(centre.x() - TimerOverlayView::side / 2.0), qRound(centre.y() - TimerOverlayView::side / 2.0),
                      TimerOverlayView::side, TimerOverlayView::side);
    const bool composited = Compositing::isActive();
    const QImage backdrop = TimerOverlayView::backdropFor(frame); // null where a compositor blends

    auto *window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                            | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    window->setObjectName(QStringLiteral("CountdownWindow"));
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // A translucent background is used only with a compositor; otherwise the backdrop image stands
    // in for what lies beneath.
    if (composited)
        window->setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new TimerOverlayView(seconds, backdrop, window));
    window->setGeometry(frame);
    window->show();
    window->raise();
    // A countdown already running goes on: each request gets its capture.
    m_countdownWindows.removeAll(nullptr);
    m_countdownWindows.append(window);
    m_timerOverlayWindow = window;

    // remaining is shared by every tick. With seconds = 3, the ticks at 1 s and 2 s show 2 and
    // then 1, and the tick at 3 s reaches 0 and finishes. With seconds = 1, the first tick
    // finishes.
    auto remaining = std::make_shared<int>(seconds);
    // The timer is parented to the window, so it is destroyed with it.
    auto *tick = new QTimer(window);
    tick->setInterval(1000);
    tick->setTimerType(Qt::PreciseTimer);
    QPointer<CaptureFlows> weak(this);
    // Using the window as context ends the connection when the window is deleted.
    connect(tick, &QTimer::timeout, window, [weak, window, tick, remaining, backdrop, completion] {
        *remaining -= 1;
        if (*remaining >= 1) {
            // A new view for each number.
            QLayoutItem *old = window->layout()->takeAt(0);
            if (old) {
                delete old->widget();
                delete old;
            }
            window->layout()->addWidget(new TimerOverlayView(*remaining, backdrop, window));
            return;
        }
        // The window is hidden and deleted even if this object is gone; only completion depends on
        // the object still existing.
        tick->stop();
        // The capture that follows must not find the badge still on screen.
        HiddenWindowWait::aboutToHide(window->windowHandle());
        window->hide();
        window->deleteLater();
        if (!weak)
            return;
        // A later countdown may have replaced the pointer, so it is cleared only while it still
        // names this window.
        if (weak->m_timerOverlayWindow == window)
            weak->m_timerOverlayWindow = nullptr;
        completion();
    });
    tick->start();
}

void CaptureFlows::showRelaunchAlert()
{
    AlertPresenter::Alert alert;
    alert.style = AlertPresenter::Style::warning;
    alert.title = localized("Relaunch Vorna to Apply Permission");
    alert.informativeText = localized("After you grant Screen Recording access in System Settings, Vorna needs to be "
                                      "relaunched for the change to take effect.");
    alert.buttons = {localized("Quit Vorna"), localized("Later")};
    // Button 0 is "Quit Vorna". Any other answer leaves the program running; otherwise m_terminate
    // is used if set, and the application quits directly if not.
    if (AlertPresenter::current().present(alert) != 0)
        return;
    if (m_terminate)
        m_terminate();
    else
        QCoreApplication::quit();
}
