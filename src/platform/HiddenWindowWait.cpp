#include "platform/HiddenWindowWait.h"

#include "platform/Compositing.h"
#include "platform/Log.h"
#include "platform/X11Connection.h"

#include <QThread>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template<typename T>
Reply<T> reply(T *r)
{
    return Reply<T>(r, &std::free);
}

// The areas noted and not yet taken by a read (main thread only).
HiddenWindowWait g_noted;

// A window's area is sampled along this many rows at most, spread evenly
// from its top row to its bottom one, each the full width: enough to see
// any change of a frame that takes the window away or fades it further
// (a frame along the area's edges among them), without reading the whole
// area.
constexpr int sampleRows = 24;

// The strips along a framed area's edges, in points: the frame and the line
// beside it.
constexpr int edgeStripPoints = 3;

// An edge shows something else once this share of its pixels (1 / n) does:
// a frame drawn over a page of its own colour changes only where its dashes
// lie, and a caret that blinks across the edge of a stuck window changes far
// fewer.
constexpr int edgeChangedShare = 8;

// A manager that has drawn the area without the window within this long of
// its hiding, and not changed it since, did so at once: no fade is over that
// soon.
constexpr int atOnceWithinMs = 150;
// The manager's frame after the first change without the window is looked
// at once more this much later before the read: a fading manager draws its
// next step by then.
constexpr int atOnceConfirmMs = 16;

// The compositing manager last seen drawing a hidden window's area without
// it at once (its selection owner), if any.
std::atomic<xcb_window_t> g_drawsAtOnce{XCB_NONE};

QList<QRect> rowsOf(const QRect &rect)
{
    const int rows = std::min(rect.height(), sampleRows);
    QList<QRect> out;
    out.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        const int y = rows == 1 ? rect.top() : rect.top() + int(qint64(i) * (rect.height() - 1) / (rows - 1));
        out.append(QRect(rect.left(), y, rect.width(), 1));
    }
    return out;
}

QList<QRect> edgesOf(const QRect &rect, int thickness)
{
    const int rows = std::min(thickness, rect.height());
    const int columns = std::min(thickness, rect.width());
    return {QRect(rect.left(), rect.top(), rect.width(), rows),
            QRect(rect.left(), rect.bottom() - rows + 1, rect.width(), rows),
            QRect(rect.left(), rect.top(), columns, rect.height()),
            QRect(rect.right() - columns + 1, rect.top(), columns, rect.height())};
}

qsizetype pixelsChanged(const QByteArray &a, const QByteArray &b, qsizetype pixels)
{
    if (pixels <= 0 || a.size() != b.size() || a.size() % pixels != 0)
        return a == b ? 0 : pixels;
    const qsizetype bytes = a.size() / pixels;
    qsizetype changed = 0;
    for (qsizetype i = 0; i < a.size(); i += bytes)
        changed += std::memcmp(a.constData() + i, b.constData() + i, size_t(bytes)) != 0;
    return changed;
}

bool failed(HiddenWindowWait::Outcome outcome)
{
    return outcome != HiddenWindowWait::Outcome::cameToRest && outcome != HiddenWindowWait::Outcome::drawnAtOnce;
}

// The owner of the compositing manager's selection of root's screen.
xcb_window_t managerOf(xcb_connection_t *c, xcb_window_t root)
{
    int screen = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem && it.data->root != root; xcb_screen_next(&it))
        ++screen;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const auto atom = reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return XCB_NONE;
    const auto owner = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    return owner ? owner->owner : xcb_window_t(XCB_NONE);
}

} // namespace

// One noted window that lies in the area read.
struct HiddenWindowWait::Watch
{
    const Area *area = nullptr;
    xcb_window_t manager = XCB_NONE;
    QList<QRect> strips;        // what is sampled of the area read
    QList<QByteArray> noted;    // what they showed when the window was noted
    QList<QByteArray> last;     // what they showed at their last change
    QList<qint64> lastChange;   // -1: not changed since noted
    QList<qint64> longestGap;   // between two of their changes
    QList<int> changes;
    bool redrawn = false;       // a strip has shown something else since
    qint64 firstChange = 0;
    qint64 firstChangeAge = 0;  // since the window was noted
    bool confirming = false;    // drawn at once, as before: one more look
    bool done = false;
    Outcome ended = Outcome::cameToRest;
};

void HiddenWindowWait::aboutToHide(QWindow *window, const QRect &framed)
{
    if (!window || !window->handle() || !window->isVisible())
        return;
    xcb_connection_t *c = X11Connection::connection();
    const xcb_window_t root = X11Connection::rootWindow();
    if (!c || root == XCB_NONE)
        return;
    const bool composited = Compositing::isActive();
    if (!composited && framed.isEmpty())
        return;
    const auto id = xcb_window_t(window->winId());
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, id);
    const xcb_translate_coordinates_cookie_t originCookie = xcb_translate_coordinates(c, id, root, 0, 0);
    const xcb_get_geometry_cookie_t rootCookie = xcb_get_geometry(c, root);
    const auto geometry = reply(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    const auto origin = reply(xcb_translate_coordinates_reply(c, originCookie, nullptr));
    const auto rootGeometry = reply(xcb_get_geometry_reply(c, rootCookie, nullptr));
    if (!geometry || !origin || !rootGeometry || !isViewable(c, id))
        return;
    QRect rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height)
                     .intersected(QRect(0, 0, rootGeometry->width, rootGeometry->height));
    Area area;
    area.window = id;
    area.root = root;
    area.composited = composited;
    if (!composited) {
        const qreal dpr = window->devicePixelRatio();
        const QRect native = QRectF(QPointF(framed.topLeft()) * dpr, QSizeF(framed.size()) * dpr).toAlignedRect();
        rect &= native.translated(origin->dst_x, origin->dst_y);
    }
    if (rect.isEmpty())
        return;
    area.rect = rect;
    area.strips = composited ? rowsOf(rect) : edgesOf(rect, int(std::ceil(edgeStripPoints * window->devicePixelRatio())));
    area.shown = sample(c, root, area.strips);
    if (area.shown.isEmpty())
        return;
    area.noted.start();
    g_noted.m_areas.removeIf([id](const Area &noted) { return noted.window == id; });
    g_noted.m_areas.append(area);
}

HiddenWindowWait HiddenWindowWait::takeNoted()
{
    HiddenWindowWait taken;
    taken.m_areas = std::exchange(g_noted.m_areas, {});
    taken.m_areas.removeIf([](const Area &area) { return area.noted.hasExpired(noteLifetimeMs); });
    return taken;
}

HiddenWindowWait::Result HiddenWindowWait::wait(xcb_connection_t *c, const QRect &readArea) const
{
    QElapsedTimer waited;
    waited.start();
    Result result;
    if (!c)
        return result;

    std::vector<Watch> watches;
    for (const Area &area : m_areas) {
        Watch watch;
        watch.area = &area;
        if (!area.composited) {
            if (!readArea.isEmpty() && !area.rect.intersects(readArea))
                continue; // the window was hidden elsewhere
            watch.strips = area.strips;
            watch.noted = area.shown;
        } else {
            // Only the columns read: what moves beside them is of no
            // concern.
            const QRect part = readArea.isEmpty() ? area.rect : area.rect & readArea;
            if (part.isEmpty())
                continue;
            auto take = [&](qsizetype i) {
                const QByteArray &row = area.shown[i];
                const qsizetype bytes = row.size() / area.rect.width();
                watch.strips.append(QRect(part.left(), area.strips[i].top(), part.width(), 1));
                watch.noted.append(row.mid(qsizetype(part.left() - area.rect.left()) * bytes, qsizetype(part.width()) * bytes));
            };
            qsizetype above = -1, below = -1;
            for (qsizetype i = 0; i < area.strips.size(); ++i) {
                const int y = area.strips[i].top();
                if (y < part.top())
                    above = i;
                else if (y > part.bottom() && below < 0)
                    below = i;
                else if (y >= part.top() && y <= part.bottom())
                    take(i);
            }
            if (watch.strips.isEmpty()) {
                // A read between two sampled rows: the window fades as a
                // whole, so the rows around it tell how far.
                if (above >= 0)
                    take(above);
                if (below >= 0)
                    take(below);
            }
            if (watch.strips.isEmpty())
                continue;
            watch.manager = managerOf(c, area.root);
        }
        watch.last = watch.noted;
        watch.lastChange = QList<qint64>(watch.strips.size(), -1);
        watch.longestGap = QList<qint64>(watch.strips.size(), 0);
        watch.changes = QList<int>(watch.strips.size(), 0);
        watches.push_back(std::move(watch));
    }
    if (watches.empty())
        return result;

    result.outcome = Outcome::cameToRest;
    for (;;) {
        bool all = true;
        for (Watch &watch : watches) {
            if (watch.done)
                continue;
            const Area &area = *watch.area;
            const qint64 now = waited.elapsed();
            if (!watch.redrawn && isViewable(c, area.window)) {
                // Not even unmapped yet (or shown again).
                if (now >= firstFrameTimeoutMs)
                    giveUp(watch, Outcome::stillShown, now, "a window of ours is still on the screen");
            } else if (area.composited) {
                watchComposited(c, watch, now);
            } else {
                watchUncomposited(c, watch, now);
            }
            if (watch.done && failed(watch.ended) && !failed(result.outcome))
                result.outcome = watch.ended;
            all = all && watch.done;
        }
        if (all) {
            if (!failed(result.outcome)
                && std::all_of(watches.begin(), watches.end(),
                               [](const Watch &w) { return w.ended == Outcome::drawnAtOnce; }))
                result.outcome = Outcome::drawnAtOnce;
            result.waitedMs = waited.elapsed();
            return result;
        }
        QThread::msleep(pollIntervalMs);
    }
}

void HiddenWindowWait::watchComposited(xcb_connection_t *c, Watch &watch, qint64 now)
{
    const QList<QByteArray> shown = sample(c, watch.area->root, watch.strips);
    if (shown.size() != watch.strips.size()) {
        // The screen changed size: nothing left to compare with.
        watch.done = true;
        return;
    }
    if (!watch.redrawn) {
        if (shown == watch.noted) {
            if (now >= firstFrameTimeoutMs)
                giveUp(watch, Outcome::neverRedrawn, now,
                       "the compositing manager has not drawn a hidden window's area anew");
            return;
        }
        // The manager has drawn the area without (all of) the window: from
        // now on it must come to rest.
        watch.redrawn = true;
        watch.firstChange = now;
        watch.firstChangeAge = watch.area->noted.elapsed();
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown[i] == watch.noted[i])
                continue;
            watch.lastChange[i] = now;
            watch.changes[i] = 1;
        }
        watch.last = shown;
        watch.confirming = watch.manager != XCB_NONE && g_drawsAtOnce.load() == watch.manager;
        return;
    }

    bool changed = false;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] == watch.last[i])
            continue;
        if (watch.lastChange[i] >= 0)
            watch.longestGap[i] = std::max(watch.longestGap[i], now - watch.lastChange[i]);
        watch.lastChange[i] = now;
        ++watch.changes[i];
        watch.last[i] = shown[i];
        changed = true;
    }
    if (watch.confirming) {
        if (changed) {
            // It fades after all.
            watch.confirming = false;
            xcb_window_t manager = watch.manager;
            g_drawsAtOnce.compare_exchange_strong(manager, XCB_NONE);
        } else if (now - watch.firstChange >= atOnceConfirmMs) {
            watch.done = true;
            watch.ended = Outcome::drawnAtOnce;
            return;
        }
    }

    // Rows that changed since the window was noted, and of those the ones
    // that have come to rest: not changed for three times the longest time
    // between two of their changes so far (a manager drawing its fade
    // slowly), at least restMs, at most restCapMs.
    int changing = 0;
    int rested = 0;
    int restedFading = 0; // rested after more than one change
    for (qsizetype i = 0; i < watch.strips.size(); ++i) {
        if (watch.lastChange[i] < 0)
            continue;
        const qint64 rest = std::clamp<qint64>(3 * watch.longestGap[i], restMs, restCapMs);
        if (now - watch.lastChange[i] < rest) {
            ++changing;
            continue;
        }
        ++rested;
        restedFading += watch.changes[i] > 1;
    }
    // A fade changes all the window's rows in step: once most of them have
    // come to rest, those that still change show something that moves of
    // its own.
    const bool restIsContent = rested > changing;
    if (changing == 0 || restIsContent) {
        watch.done = true;
        // Whether the manager drew the area without the window in one
        // frame: then it need not be waited for next time.
        xcb_window_t manager = watch.manager;
        if (restedFading > 0)
            g_drawsAtOnce.compare_exchange_strong(manager, XCB_NONE);
        else if (watch.firstChangeAge <= atOnceWithinMs && manager != XCB_NONE)
            g_drawsAtOnce.store(manager);
    } else if (now - watch.firstChange >= fadeTimeoutMs) {
        giveUp(watch, Outcome::stillChanging, now, "a hidden window's area is still changing");
    }
}

void HiddenWindowWait::watchUncomposited(xcb_connection_t *c, Watch &watch, qint64 now)
{
    const QList<QByteArray> shown = sample(c, watch.area->root, watch.strips);
    if (shown.size() != watch.strips.size()) {
        watch.done = true;
        return;
    }
    bool redrawn = true;
    for (qsizetype i = 0; i < shown.size() && redrawn; ++i) {
        const qsizetype pixels = qsizetype(watch.strips[i].width()) * watch.strips[i].height();
        redrawn = pixelsChanged(shown[i], watch.noted[i], pixels) * edgeChangedShare >= pixels;
    }
    if (redrawn) {
        watch.redrawn = true;
        watch.done = true;
    } else if (now >= uncompositedRedrawTimeoutMs) {
        giveUp(watch, Outcome::neverRedrawn, now, "a window beneath has not drawn a hidden window's area anew");
    }
}

void HiddenWindowWait::giveUp(Watch &watch, Outcome outcome, qint64 now, const char *why)
{
    watch.done = true;
    watch.ended = outcome;
    vlog(QStringLiteral("[Vorna] capture: after %1 ms %2; the screen is read as it is").arg(now).arg(QLatin1String(why)));
}

QList<QByteArray> HiddenWindowWait::sample(xcb_connection_t *c, xcb_window_t root, const QList<QRect> &strips)
{
    std::vector<xcb_get_image_cookie_t> cookies;
    cookies.reserve(size_t(strips.size()));
    for (const QRect &strip : strips)
        cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(strip.x()), int16_t(strip.y()),
                                        uint16_t(strip.width()), uint16_t(strip.height()), ~0u));
    QList<QByteArray> shown;
    shown.reserve(strips.size());
    bool failed = false;
    for (const xcb_get_image_cookie_t &cookie : cookies) {
        const auto image = reply(xcb_get_image_reply(c, cookie, nullptr));
        if (!image) {
            failed = true; // the other replies are still collected
            continue;
        }
        shown.append(QByteArray(reinterpret_cast<const char *>(xcb_get_image_data(image.get())),
                                xcb_get_image_data_length(image.get())));
    }
    return failed ? QList<QByteArray>() : shown;
}

bool HiddenWindowWait::isViewable(xcb_connection_t *c, xcb_window_t window)
{
    // A window already destroyed is not on screen either.
    const auto attributes = reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}
