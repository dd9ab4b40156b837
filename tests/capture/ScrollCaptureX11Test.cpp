// Scrolling capture end to end on a real X server (the Xvfb of the test
// script, one pixel per point, no window manager): a window shows a long
// page of coloured lines and scrolls it on wheel notches; the capture scrolls
// it through XTest wheel events and stitches the frames.
#include "capture/RegionSelectionController.h"
#include "capture/RegionSelectionWindow.h"
#include "capture/ScrollCaptureService.h"
#include "platform/Compositing.h"
#include "platform/SyntheticInput.h"
#include "support/CompositingManager.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <deque>
#include <thread>

namespace {

// A page of lines four points high, each in its own colour, scrolled 40
// points per wheel notch until its end.
class PageView : public QWidget
{
public:
    static constexpr int pageHeight = 1200;
    static constexpr int lineHeight = 4;
    static constexpr int step = 40;

    PageView()
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    static QColor lineColour(int line)
    {
        return QColor((line * 97 + 13) % 251, (line * 53 + 7) % 256, (line * 29 + 101) % 256);
    }
    // The page itself, from its top.
    static void paintPage(QPainter &p, int width)
    {
        for (int line = 0; line * lineHeight < pageHeight; ++line)
            p.fillRect(0, line * lineHeight, width, lineHeight, lineColour(line));
    }

    // A sticky band: blocks of colour that never scroll.
    static void paintBand(QPainter &p, int width, int height, int seed)
    {
        if (height <= 0)
            return;
        p.fillRect(0, 0, width, height, QColor(230, 230, 235));
        for (int x = 8, i = 0; x + 30 < width; x += 46, ++i)
            p.fillRect(x, 6, 30, height - 12, lineColour(seed + i * 7));
    }

    int offset = 0;
    int notches = 0;
    int header = 0; // points at the top that stay put
    int footer = 0; // points at the bottom that stay put

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int viewport = height() - header - footer;
        p.save();
        p.setClipRect(0, header, width(), viewport);
        p.translate(0, header - offset);
        paintPage(p, width());
        p.restore();
        paintBand(p, width(), header, 3);
        p.translate(0, height() - footer);
        paintBand(p, width(), footer, 11);
    }
    void wheelEvent(QWheelEvent *event) override
    {
        if (event->angleDelta().y() < 0) {
            ++notches;
            offset = std::min(offset + step, pageHeight - (height() - header - footer));
            repaint();
        }
        event->accept();
    }
};

// The whole page as a capture of it should show it: two pixels per point,
// 400 points wide.
QImage wholePage()
{
    QImage expected(800, 2 * PageView::pageHeight, QImage::Format_RGB32);
    QPainter p(&expected);
    p.scale(2, 2);
    PageView::paintPage(p, 400);
    return expected;
}

// How many rows of a stitched picture differ from the expected one, of
// the same size.
int rowsDiffering(const QImage &stitched, const QImage &expected)
{
    int wrongRows = 0;
    for (int y = 0; y < expected.height(); ++y)
        wrongRows += std::memcmp(stitched.constScanLine(y), expected.constScanLine(y), expected.bytesPerLine()) != 0;
    return wrongRows;
}

} // namespace

TEST(ScrollCaptureX11, StitchesTheWholePageRowForRow)
{
    PageView page;
    page.setGeometry(100, 100, 400, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(200);

    // The pointer rests away from the page and comes back there each time.
    QCursor::setPos(1000, 700);
    QTest::qWait(50);
    const QPoint pointer = QCursor::pos();

    // One notch through XTest moves the page.
    ASSERT_TRUE(SyntheticInput::scrollWheelNotch(QPointF(300, 250)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.notches == 1; }, 30000));
    EXPECT_EQ(page.offset, 40);
    EXPECT_EQ(QCursor::pos(), pointer);
    page.offset = 0;
    page.notches = 0;
    page.repaint();
    QTest::qWait(100);

    ScrollCaptureService service;
    std::optional<std::optional<QImage>> result;
    service.startScrollCapture(QRectF(100, 100, 400, 300), [&](std::optional<QImage> image) { result = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
    ASSERT_TRUE(result->has_value());
    const QImage stitched = result->value().convertToFormat(QImage::Format_RGB32);

    // 900 points of scrolling, 40 at a time: 23 notches reach the end, one
    // more shows nothing new and ends the capture.
    EXPECT_EQ(page.notches, 24);
    EXPECT_EQ(page.offset, 900);
    EXPECT_EQ(QCursor::pos(), pointer);

    // The page's own rendering at two pixels per point.
    const QImage expected = wholePage();
    ASSERT_EQ(stitched.size(), expected.size());
    EXPECT_EQ(rowsDiffering(stitched, expected), 0);
}

// A page under a sticky header and above a sticky footer: the bands appear
// once, at the top and at the bottom, and the page between them whole.
TEST(ScrollCaptureX11, StitchesAPageBetweenStickyBandsOnce)
{
    PageView page;
    page.header = 30;
    page.footer = 20;
    page.setGeometry(100, 100, 400, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::qWait(200);
    QCursor::setPos(1000, 700);

    ScrollCaptureService service;
    std::optional<std::optional<QImage>> result;
    service.startScrollCapture(QRectF(100, 100, 400, 300), [&](std::optional<QImage> image) { result = image; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
    ASSERT_TRUE(result->has_value());
    const QImage stitched = result->value().convertToFormat(QImage::Format_RGB32);

    // 950 points of scrolling in a viewport of 250: 24 notches reach the end.
    EXPECT_EQ(page.offset, 950);
    EXPECT_EQ(page.notches, 25);

    QImage expected(800, 2 * (30 + PageView::pageHeight + 20), QImage::Format_RGB32);
    {
        QPainter p(&expected);
        p.scale(2, 2);
        PageView::paintBand(p, 400, 30, 3);
        p.translate(0, 30);
        PageView::paintPage(p, 400);
        p.translate(0, PageView::pageHeight);
        PageView::paintBand(p, 400, 20, 11);
    }
    ASSERT_EQ(stitched.size(), expected.size());
    EXPECT_EQ(rowsDiffering(stitched, expected), 0);
}

namespace {

class FadingScrollCapture : public ::testing::TestWithParam<CompositingManager::Kind>
{
};

std::string managerName(const ::testing::TestParamInfo<CompositingManager::Kind> &info)
{
    return info.param == CompositingManager::Kind::picomFading ? "picom" : "xcompmgr";
}

bool xdotool(const QStringList &args)
{
    return QProcess::execute("xdotool", args) == 0;
}

// Chooses the selection in the region overlay with the pointer, as a person
// does, once the overlay has been up for settleMs, and runs a scrolling
// capture of what was chosen: the stitched picture, or none.
std::optional<QImage> scrollCaptureOfSelection(const QRect &selection, int settleMs)
{
    RegionSelectionController selector;
    ScrollCaptureService service;
    std::optional<std::optional<QImage>> result;
    selector.start([&](std::optional<QRectF> rect) {
        if (rect)
            service.startScrollCapture(*rect, [&](std::optional<QImage> image) { result = image; });
        else
            result.emplace();
    });
    if (!QTest::qWaitFor([&] { return selector.windows().size() == 1; }, 30000)
        || !QTest::qWaitForWindowExposed(selector.windows().first())) {
        ADD_FAILURE() << "the overlay did not open";
        return std::nullopt;
    }
    QTest::qWait(settleMs);
    auto at = [](const QPoint &p) {
        return QStringList{"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())};
    };
    const QPoint end = selection.topLeft() + QPoint(selection.width(), selection.height());
    EXPECT_TRUE(xdotool(at(selection.topLeft())) && xdotool({"mousedown", "1"}) && xdotool(at(selection.center()))
                && xdotool(at(end)) && xdotool({"mouseup", "1"}) && xdotool(at(QPoint(1000, 700))));
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 120000));
    return result ? *result : std::nullopt;
}

} // namespace

// The region is chosen in the overlay, as a person does; under a manager
// that fades the overlay out, the first frame is read once it is gone, so
// the top of the picture is the page, not the overlay's dimming and frame.
TEST_P(FadingScrollCapture, TheFirstFrameIsReadWithoutTheOverlay)
{
    CompositingManager manager(GetParam());
    ASSERT_TRUE(manager.start()) << manager.error().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return Compositing::isActive(); }, 30000));
    {
        PageView page;
        page.setGeometry(100, 50, 400, 800);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

        const std::optional<QImage> result = scrollCaptureOfSelection(QRect(100, 50, 400, 800), 600); // it fades in
        ASSERT_TRUE(result.has_value());
        const QImage stitched = result->convertToFormat(QImage::Format_RGB32);

        const QImage expected = wholePage();
        ASSERT_EQ(stitched.size(), expected.size());
        EXPECT_EQ(rowsDiffering(stitched, expected), 0);
    }
    manager.stop();
    EXPECT_TRUE(QTest::qWaitFor([] { return !Compositing::isActive(); }, 3000));
}

INSTANTIATE_TEST_SUITE_P(ScrollCaptureX11, FadingScrollCapture,
                         ::testing::Values(CompositingManager::Kind::xcompmgrFading,
                                           CompositingManager::Kind::picomFading),
                         managerName);

namespace {

// The page of PageView in a window of another program that is slow: it
// draws what an exposure uncovers only exposeLateMs later, and moves the
// page on a wheel notch only scrollLateMs later, from a thread of its own.
// Its background is none, so until it draws, the screen keeps showing
// whatever was there before.
class LatePage
{
public:
    static constexpr int exposeLateMs = 400;
    static constexpr int scrollLateMs = 500;

    explicit LatePage(const QRect &rect)
        : m_page(rect.width(), PageView::pageHeight, QImage::Format_RGB32)
    {
        QPainter p(&m_page);
        PageView::paintPage(p, rect.width());
        p.end();
        m_thread = std::thread([this, rect] { run(rect); });
    }
    ~LatePage()
    {
        m_stop.store(true);
        m_thread.join();
    }
    bool drawn() const { return m_drawn.load(); }
    int offset() const { return m_offset.load(); }

private:
    void run(const QRect &rect)
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1,
                                   XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                          values);
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap, window, uint16_t(rect.width()), uint16_t(rect.height()));
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        xcb_map_window(c, window);
        xcb_flush(c);

        // The whole view at once, from a picture drawn beforehand.
        auto draw = [&] {
            const QImage view = m_page.copy(0, m_offset.load(), rect.width(), rect.height());
            for (int top = 0; top < rect.height(); top += 50) {
                const int rows = std::min(50, rect.height() - top);
                xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(rect.width()), uint16_t(rows), 0,
                              int16_t(top), 0, screen->root_depth, uint32_t(view.bytesPerLine() * rows),
                              view.constScanLine(top));
            }
            xcb_copy_area(c, pixmap, window, gc, 0, 0, 0, 0, uint16_t(rect.width()), uint16_t(rect.height()));
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            m_drawn.store(true);
        };
        QElapsedTimer clock;
        clock.start();
        qint64 redrawAt = -1;
        std::deque<qint64> scrollsAt;
        while (!m_stop.load()) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
                const int type = event->response_type & 0x7f;
                if (type == XCB_EXPOSE && redrawAt < 0)
                    redrawAt = clock.elapsed() + exposeLateMs;
                if (type == XCB_BUTTON_PRESS && reinterpret_cast<xcb_button_press_event_t *>(event)->detail == 5)
                    scrollsAt.push_back(clock.elapsed() + scrollLateMs);
                std::free(event);
            }
            if (redrawAt >= 0 && clock.elapsed() >= redrawAt) {
                redrawAt = -1;
                draw();
            }
            if (!scrollsAt.empty() && clock.elapsed() >= scrollsAt.front()) {
                scrollsAt.pop_front();
                m_offset.store(std::min(m_offset.load() + PageView::step, PageView::pageHeight - rect.height()));
                draw();
            }
            QThread::msleep(2);
        }
        xcb_destroy_window(c, window);
        xcb_free_pixmap(c, pixmap);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }

    QImage m_page;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drawn{false};
    std::atomic<int> m_offset{0};
    std::thread m_thread;
};

} // namespace

// Without a compositing manager, a program beneath the overlay that draws
// late leaves the overlay's pixels on the screen for a while, and one that
// scrolls late shows the same frame after a notch at first: the capture waits
// for both, and the picture is the page, whole, without the selection frame.
TEST(ScrollCaptureX11, WaitsForAProgramThatDrawsAndScrollsLate)
{
    ASSERT_FALSE(Compositing::isActive());
    const QRect rect(100, 100, 400, 300);
    LatePage page(rect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.drawn(); }, 30000));

    const std::optional<QImage> result = scrollCaptureOfSelection(rect, 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(page.offset(), PageView::pageHeight - rect.height());
    const QImage stitched = result->convertToFormat(QImage::Format_RGB32);

    const QImage expected = wholePage();
    ASSERT_EQ(stitched.size(), expected.size());
    EXPECT_EQ(rowsDiffering(stitched, expected), 0);
}
