#include "platform/EscapeKeyWatch.h"

#include "platform/X11Connection.h"
#include "platform/X11GlobalHotKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {

constexpr xcb_keysym_t kEscape = 0xff1b;

// Every key that types Escape in the current keyboard mapping.
QList<quint32> escapeKeycodes(xcb_connection_t *connection)
{
    QList<quint32> codes;
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    if (!symbols)
        return codes;
    if (xcb_keycode_t *found = xcb_key_symbols_get_keycode(symbols, kEscape)) {
        for (xcb_keycode_t *code = found; *code != XCB_NO_SYMBOL; ++code) {
            if (!codes.contains(*code))
                codes.append(*code);
        }
        std::free(found);
    }
    xcb_key_symbols_free(symbols);
    return codes;
}

} // namespace

EscapeKeyWatch::EscapeKeyWatch(QWidget *view) : m_view(view)
{
    if (!view)
        return;
    view->setFocus(Qt::ActiveWindowFocusReason);
    xcb_connection_t *connection = X11Connection::connection();
    if (!connection) {
        view->window()->activateWindow();
        return;
    }
    const QList<quint32> codes = escapeKeycodes(connection);
    auto grab = std::make_unique<X11GlobalHotKeys>();
    if (!codes.isEmpty() && grab->grab(0, codes, {})) {
        // Delivered from the event loop: the view's handler closes the
        // overlay, and with it this watch and its event filter.
        QObject::connect(grab.get(), &GlobalHotKeys::activated, view, [view] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &press);
        }, Qt::QueuedConnection);
        m_escapeGrab = std::move(grab);
        return;
    }
    view->grabKeyboard();
    m_keyboardGrabbed = true;
}

EscapeKeyWatch::~EscapeKeyWatch()
{
    if (m_keyboardGrabbed && m_view)
        m_view->releaseKeyboard();
}
