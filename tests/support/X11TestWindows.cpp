/*
 * Shows plain X windows from a forked child that has its own XCB connection, so the windows belong
 * to another client than the test. showOnce makes two pipes and forks. The child creates, maps and
 * paints every window. It then writes the window count and ids to the report pipe. After that it
 * serves X events until the control pipe ends. The parent keeps the control pipe's write end, and
 * close shuts it so that the child exits before waitpid reaps it. show retries showOnce up to
 * three times, killing a child that did not report. Windows with an unfocused colour are repainted
 * by the child whenever their focus changes or a key reaches them.
 */
#include "support/X11TestWindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Loops because write may take fewer bytes than asked. A zero or negative return ends with false.
bool writeAll(int fd, const void *data, size_t size)
{
    const auto *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Reads size bytes, or gives up when none come for timeoutMs.
bool readAll(int fd, void *data, size_t size, int timeoutMs)
{
    // The timeout holds for each poll, so bytes that trickle in can make the whole read last
    // longer than timeoutMs.
    auto *p = static_cast<char *>(data);
    while (size > 0) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Returns XCB_ATOM_NONE when no reply comes.
xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// A true-colour visual 32 bits deep (with alpha), or none.
xcb_visualid_t argbVisual(xcb_screen_t *screen)
{
    // Returns the first true-colour visual found at depth 32.
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        if (depths.data->depth != 32)
            continue;
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                return v.data->visual_id;
        }
    }
    return XCB_NONE;
}

// Colours are stored already masked to 24 bits. keyReached makes typed win over both focus colours
// from the first key press on.
struct FocusColours
{
    xcb_window_t window;
    uint32_t focused;
    uint32_t unfocused;
    std::optional<uint32_t> typed;
    bool keyReached = false;
};

// Repaints a window that tells focus from no focus when its focus changes.
// As in GTK, the changes a keyboard grab brings count (the focus seems to
// move to the grabbing window and back), the ones while a grab lasts do not.
void repaintOnFocusChange(xcb_connection_t *c, std::vector<FocusColours> &windows,
                          const xcb_generic_event_t *event)
{
    // Masking 0x7f drops the bit that marks a sent event, so sent events count like the server's
    // own.
    const quint8 type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
        for (FocusColours &w : windows) {
            // Only windows with a typed colour react. They are also the only ones that select key
            // presses.
            if (w.window != key->event || !w.typed)
                continue;
            w.keyReached = true;
            xcb_change_window_attributes(c, w.window, XCB_CW_BACK_PIXEL, &*w.typed);
            xcb_clear_area(c, 0, w.window, 0, 0, 0, 0);
            xcb_flush(c);
        }
        return;
    }
    if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT)
        return;
    const auto *focus = reinterpret_cast<const xcb_focus_in_event_t *>(event);
    // Focus events during a grab, and ones whose detail is Inferior or Pointer, are ignored, so
    // focus moving inside the window or to the pointer leaves the colour as it is.
    if (focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED || focus->detail == XCB_NOTIFY_DETAIL_INFERIOR
        || focus->detail == XCB_NOTIFY_DETAIL_POINTER)
        return;
    for (const FocusColours &w : windows) {
        if (w.window != focus->event)
            continue;
        // keyReached is only set where typed is present, so dereferencing typed is valid here.
        const uint32_t pixel = w.keyReached ? *w.typed : type == XCB_FOCUS_IN ? w.focused : w.unfocused;
        xcb_change_window_attributes(c, w.window, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(c, 0, w.window, 0, 0, 0, 0);
        xcb_flush(c);
    }
}

// The child: its own X connection, nothing of Qt.
[[noreturn]] void runChild(const QList<X11TestWindows::Spec> &specs, int reportFd, int controlFd)
{
    int screenNumber = 0;
    // A null display name uses $DISPLAY, and screenNumber receives its screen.
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        _exit(2);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Stops at the last screen if the number exceeds the screens listed.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    xcb_screen_t *screen = it.data;
    const xcb_atom_t netWmName = intern(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    const xcb_atom_t gtkFrameExtents = intern(c, "_GTK_FRAME_EXTENTS");

    std::vector<uint32_t> ids;
    std::vector<FocusColours> focusColours;
    for (const auto &spec : specs) {
        const xcb_window_t w = xcb_generate_id(c);
        if (spec.transparentMargin) {
            const xcb_visualid_t visual = argbVisual(screen);
            // Exit code 4 tells the parent's failure apart from a failed connection (2) or a
            // failed report (3).
            if (visual == XCB_NONE)
                _exit(4);
            const xcb_colormap_t colormap = xcb_generate_id(c);
            xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
            // Premultiplied pixels: 0 is fully transparent.
            const uint32_t values[] = {0, 0, 0, colormap};
            xcb_create_window(c, 32, w, screen->root, int16_t(spec.rect.x()), int16_t(spec.rect.y()),
                              uint16_t(spec.rect.width()), uint16_t(spec.rect.height()), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
                              values);
            // The inside: a child window, whose background the server
            // paints again at every exposure.
            const QMargins m = spec.frameExtents.value_or(QMargins());
            // With a 400x300 rect and margins left 20, top 10, right 20, bottom 30, the inside is
            // at (20,10) and 360x260.
            const QRect inside = QRect(QPoint(0, 0), spec.rect.size()).marginsRemoved(m);
            const xcb_window_t body = xcb_generate_id(c);
            // Alpha 0xff makes the colour fully opaque.
            const uint32_t bodyValues[] = {0xff000000u | (spec.color & 0xffffffu), 0};
            xcb_create_window(c, 32, body, w, int16_t(inside.x()), int16_t(inside.y()), uint16_t(inside.width()),
                              uint16_t(inside.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, bodyValues);
            xcb_map_window(c, body);
        } else {
            // Without drawsNothing, a window with an unfocused colour starts in that colour, since
            // it does not yet have the focus.
            const uint32_t values[] = {spec.drawsNothing ? uint32_t(XCB_BACK_PIXMAP_NONE)
                                                         : spec.unfocusedColor.value_or(spec.color) & 0xffffffu,
                                       0,
                                       spec.unfocusedColor
                                           ? uint32_t(XCB_EVENT_MASK_FOCUS_CHANGE
                                                      | (spec.typedColor ? XCB_EVENT_MASK_KEY_PRESS : 0))
                                           : 0u};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(spec.rect.x()),
                              int16_t(spec.rect.y()), uint16_t(spec.rect.width()), uint16_t(spec.rect.height()), 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                              (spec.drawsNothing ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL) | XCB_CW_OVERRIDE_REDIRECT
                                  | XCB_CW_EVENT_MASK,
                              values);
            if (spec.unfocusedColor)
                focusColours.push_back({w, spec.color & 0xffffffu, *spec.unfocusedColor & 0xffffffu,
                                        spec.typedColor ? std::optional<uint32_t>(*spec.typedColor & 0xffffffu)
                                                        : std::nullopt});
        }
        if (spec.frameExtents) {
            const QMargins &m = *spec.frameExtents;
            const uint32_t extents[] = {uint32_t(m.left()), uint32_t(m.right()), uint32_t(m.top()),
                                        uint32_t(m.bottom())};
            // Four CARDINALs in the order left, right, top, bottom.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, gtkFrameExtents, XCB_ATOM_CARDINAL, 32, 4, extents);
        }
        if (!spec.title.isEmpty())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmName, utf8, 8, uint32_t(spec.title.size()),
                                spec.title.constData());
        if (!spec.legacyTitle.isEmpty())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                uint32_t(spec.legacyTitle.size()), spec.legacyTitle.constData());
        if (!spec.wmClass.isEmpty())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                uint32_t(spec.wmClass.size()), spec.wmClass.constData());
        xcb_map_window(c, w);
        ids.push_back(w);
    }
    // The round trip makes sure the server has painted every background before any is taken away
    // below.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // Painted (the round trip above), then without a background for the
    // server to paint at an exposure.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!specs[qsizetype(i)].paintedOnce)
            continue;
        const uint32_t none = XCB_BACK_PIXMAP_NONE;
        xcb_change_window_attributes(c, ids[i], XCB_CW_BACK_PIXMAP, &none);
    }
    // The last window that tells focus from no focus takes it, and is drawn
    // as focused before the windows count as shown.
    if (!focusColours.empty()) {
        const xcb_window_t focused = focusColours.back().window;
        // With the focus on PointerRoot as the revert target, focus falls back to the pointer's
        // root if this window goes away.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, focused, XCB_CURRENT_TIME);
        xcb_flush(c);
        // Events before the window's own FocusIn are still handled, so that FocusIn repaints the
        // window as focused before the loop ends. A broken connection makes the wait return null
        // and end the loop.
        while (xcb_generic_event_t *event = xcb_wait_for_event(c)) {
            const bool done = (event->response_type & 0x7f) == XCB_FOCUS_IN
                && reinterpret_cast<xcb_focus_in_event_t *>(event)->event == focused;
            repaintOnFocusChange(c, focusColours, event);
            std::free(event);
            if (done)
                break;
        }
    }
    // A round trip: every window is mapped and its background painted.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // The count, then each id, as uint32_t in the machine's own byte order. showOnce reads back
    // the same layout.
    const uint32_t count = uint32_t(ids.size());
    if (!writeAll(reportFd, &count, sizeof count) || !writeAll(reportFd, ids.data(), ids.size() * sizeof(uint32_t)))
        _exit(3);
    pollfd fds[] = {{controlFd, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    for (;;) {
        // Events already read off the socket sit in XCB's queue, where poll cannot see them, so
        // they are drained first.
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            repaintOnFocusChange(c, focusColours, event);
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            break;
        // A failed poll, such as one cut short by a signal, is simply tried again.
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents) {
            char byte;
            // End of file, when the parent closes its end, stops the loop. Any byte read just goes
            // on.
            if (::read(controlFd, &byte, 1) <= 0)
                break;
        }
    }
    xcb_disconnect(c);
    // _exit runs none of the exit handlers or static destructors copied from the parent by fork.
    _exit(0);
}

} // namespace

X11TestWindows::~X11TestWindows()
{
    close();
}

bool X11TestWindows::show(const QList<Spec> &windows)
{
    // A child forked from a process with running threads can find a lock
    // taken for good (the allocator's, under the sanitizers): one that does
    // not report in time is put down and another started.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A child that reports in time ends the retries.
        if (showOnce(windows))
            return true;
        // It is killed first because close waits for it to exit, and a stuck child would not exit
        // on end of file.
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        close();
    }
    return false;
}

bool X11TestWindows::showOnce(const QList<Spec> &windows)
{
    // Ends any earlier child and clears its ids.
    close();
    int report[2];
    int control[2];
    if (::pipe(report) != 0)
        return false;
    if (::pipe(control) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    // In the child only its own ends stay open. runChild never returns.
    if (pid == 0) {
        ::close(report[0]);
        ::close(control[1]);
        runChild(windows, report[1], control[0]);
    }
    ::close(report[1]);
    ::close(control[0]);
    // Set before the reads so that show can kill a child that never reports.
    m_pid = pid;
    m_control = control[1];
    constexpr int timeoutMs = 10000;
    uint32_t count = 0;
    // The count must equal the number of specs. Otherwise the ids are not read.
    bool ok = readAll(report[0], &count, sizeof count, timeoutMs) && count == uint32_t(windows.size());
    std::vector<uint32_t> ids(count);
    ok = ok && readAll(report[0], ids.data(), ids.size() * sizeof(uint32_t), timeoutMs);
    ::close(report[0]);
    if (!ok)
        return false;
    for (uint32_t id : ids)
        m_ids.append(id);
    return true;
}

void X11TestWindows::close()
{
    // Closing the control pipe gives the child end of file, so it exits. Only after that can
    // waitpid return.
    if (m_control >= 0) {
        ::close(m_control);
        m_control = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    // Ids are cleared even without a child, so a failed show leaves none.
    m_ids.clear();
}
