/*
 * Starts a private Xvfb server on a free display number, connects to it over XCB and gives its
 * root window a background of random pixels. The server reports the number it took on standard
 * output through -displayfd. isReady stays false when no server comes up, the connection fails or
 * a request fails. clipboardIsOwned asks over the same connection, so it relies on the constructor
 * having connected. The destructor disconnects, then terminates the server and waits up to ten
 * seconds.
 */
#include "support/NoisyScreen.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>

NoisyScreen::NoisyScreen(int width, int height)
{
    // Display numbers far above those of desktops and of the suite's
    // own server; a number taken already makes the server end at once.
    for (int number = 240; number < 280 && m_display.isEmpty(); ++number) {
        // A lock file marks the number as used, so no server is started that would end at once.
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        m_server.start("Xvfb", {QStringLiteral(":%1").arg(number), "-displayfd", "1", "-screen", "0",
                                QStringLiteral("%1x%2x24").arg(width).arg(height), "-nolisten", "tcp"});
        if (!m_server.waitForStarted(10000))
            return;
        // The server writes its display's number once it takes clients.
        const bool ready = QTest::qWaitFor(
            [&] {
                // Waits in 100 ms steps so that either a line of output or the server ending stops
                // the wait, within 30000 ms in all.
                m_server.waitForReadyRead(100);
                return m_server.canReadLine() || m_server.state() == QProcess::NotRunning;
            },
            30000);
        // Without a line the server ended or never answered, so it is waited for before the loop
        // tries the next number.
        if (ready && m_server.canReadLine())
            m_display = ":" + QString::fromLatin1(m_server.readLine().trimmed());
        else
            m_server.waitForFinished(10000);
    }
    if (m_display.isEmpty())
        return;
    m_conn = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_conn))
        return;
    // The server is started with one screen, so the first root is that screen.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
    const xcb_pixmap_t pixmap = xcb_generate_id(m_conn);
    xcb_create_pixmap(m_conn, screen->root_depth, pixmap, screen->root, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(m_conn);
    xcb_create_gc(m_conn, gc, pixmap, 0, nullptr);
    // In strips that fit a request without the big-requests extension.
    constexpr int kRows = 16;
    // A fixed seed gives the same noise on every run.
    QRandomGenerator noise(43);
    // Four bytes a pixel. With width 1920 a strip holds 1920 * 4 * 16 = 122880 bytes.
    QByteArray strip(width * 4 * kRows, Qt::Uninitialized);
    for (int y = 0; y < height; y += kRows) {
        // The last strip may be shorter: with height 1080 it has 1080 - 1072 = 8 rows.
        const int rows = std::min(kRows, height - y);
        noise.fillRange(reinterpret_cast<quint32 *>(strip.data()), width * rows);
        xcb_put_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, rows, 0, y, 0, 24, width * 4 * rows,
                      reinterpret_cast<const uint8_t *>(strip.constData()));
    }
    const uint32_t background = pixmap;
    xcb_change_window_attributes(m_conn, screen->root, XCB_CW_BACK_PIXMAP, &background);
    // Zero width and height clear the whole window, so the server paints the new background at
    // once.
    xcb_clear_area(m_conn, 0, screen->root, 0, 0, 0, 0);
    xcb_free_gc(m_conn, gc);
    // The server has drawn it all once this answers.
    std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    // True only if no request broke the connection.
    m_ready = !xcb_connection_has_error(m_conn);
}

NoisyScreen::~NoisyScreen()
{
    if (m_conn)
        xcb_disconnect(m_conn);
    m_server.terminate();
    m_server.waitForFinished(10000);
}

bool NoisyScreen::clipboardIsOwned() const
{
    // The atom is looked up by name on every call.
    const QByteArray name("CLIPBOARD");
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, name.size(), name.constData()), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(m_conn, xcb_get_selection_owner(m_conn, atom->atom), nullptr);
    // A missing owner reply counts as not owned.
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return owned;
}
