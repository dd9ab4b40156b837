/*
 * Gives a view the Escape key without moving the keyboard focus away from another program. The
 * constructor focuses the view, then, on X11, finds the keycodes that type Escape and grabs them
 * passively on the root window through X11GlobalHotKeys, turning each activation into a synthetic
 * Escape press sent to the view. dropOtherKeys then grabs every other keycode, under a set of
 * modifier masks, so those keys reach nobody. If the Escape grab fails, the view grabs the whole
 * keyboard instead. The destructor releases the dropped grabs and any keyboard grab.
 */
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
    // The returned list ends with XCB_NO_SYMBOL and is the caller's to free. Duplicates are
    // skipped so each keycode is grabbed only once.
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
    // An empty code list or a refused grab falls through to the whole-keyboard grab below.
    if (!codes.isEmpty() && grab->grab(0, codes, {})) {
        // Delivered from the event loop: the view's handler closes the
        // overlay, and with it this watch and its event filter.
        QObject::connect(grab.get(), &GlobalHotKeys::activated, view, [view] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &press);
        }, Qt::QueuedConnection);
        m_escapeGrab = std::move(grab);
        // This call must come after m_escapeGrab is set, because dropOtherKeys reads its
        // lockVariants.
        dropOtherKeys(codes);
        return;
    }
    view->grabKeyboard();
    m_keyboardGrabbed = true;
}

void EscapeKeyWatch::dropOtherKeys(const QList<quint32> &escapeCodes)
{
    xcb_connection_t *connection = X11Connection::connection();
    const xcb_setup_t *setup = xcb_get_setup(connection);
    m_root = xcb_setup_roots_iterator(setup).data->root;
    QList<quint16> masks;
    // The 12 pairs give 7 distinct masks (none, Shift, Control, Shift+Control, Alt, Alt+Shift,
    // Alt+Control). Each is then ORed with every lock variant.
    for (int mods : {0, int(XCB_MOD_MASK_SHIFT), int(XCB_MOD_MASK_CONTROL), int(XCB_MOD_MASK_1)}) {
        for (int more : {0, int(XCB_MOD_MASK_SHIFT), int(XCB_MOD_MASK_CONTROL)}) {
            for (quint16 lock : m_escapeGrab->lockVariants()) {
                const quint16 mask = quint16(mods | more | lock);
                if (!masks.contains(mask))
                    masks.append(mask);
            }
        }
    }
    struct Pending
    {
        quint32 keycode;
        quint16 mask;
        xcb_void_cookie_t cookie;
    };
    QList<Pending> pending;
    // The counter is 32 bits wide so the loop still ends when max_keycode is 255.
    for (quint32 keycode = setup->min_keycode; keycode <= setup->max_keycode; ++keycode) {
        if (escapeCodes.contains(keycode))
            continue;
        for (quint16 mask : std::as_const(masks)) {
            if (X11GlobalHotKeys::heldInProcess(keycode, mask))
                continue;
            // Every grab request is sent before any is checked, so no round trip is awaited per
            // grab.
            pending.append({keycode, mask,
                            xcb_grab_key_checked(connection, 0, m_root, mask, xcb_keycode_t(keycode),
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
        }
    }
    // A refusal means another client has that combination: it keeps it.
    for (const Pending &p : std::as_const(pending)) {
        // Only grabs the server accepted are recorded, so the destructor ungrabs only what this
        // watch took.
        if (xcb_generic_error_t *error = xcb_request_check(connection, p.cookie))
            std::free(error);
        else
            m_dropped.append({p.keycode, p.mask});
    }
}

EscapeKeyWatch::~EscapeKeyWatch()
{
    if (xcb_connection_t *connection = X11Connection::connection(); connection && !m_dropped.isEmpty()) {
        for (const auto &[keycode, mask] : std::as_const(m_dropped))
            xcb_ungrab_key(connection, xcb_keycode_t(keycode), m_root, mask);
        xcb_flush(connection);
    }
    // The QPointer is null once the view is gone, and releaseKeyboard is then skipped.
    if (m_keyboardGrabbed && m_view)
        m_view->releaseKeyboard();
}
