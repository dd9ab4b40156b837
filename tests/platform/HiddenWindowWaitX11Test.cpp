// The wait for a hidden window of ours to leave the screen, on the test
// script's Xvfb under real compositing managers that fade windows out.
// Each wait runs on a thread of its own with a connection of its own, as
// the captures' does, and the screen is read there the moment it ends.
#include "platform/Compositing.h"
#include "platform/HiddenWindowWait.h"
#include "platform/X11ScreenCapture.h"
#include "support/CompositingManager.h"
#include "support/X11TestWindows.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <QtConcurrent>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <memory>
#include <signal.h>

namespace {

constexpr QRgb kGreen = 0xff00c864;
constexpr QRgb kMagenta = 0xffe628a0;
constexpr QRgb kBlue = 0xff1e3cdc;

const QRect kArea(300, 200, 480, 320);

xcb_connection_t *qtConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

void sync(xcb_connection_t *c)
{
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// What the screen shows in rect, read on connection c.
QImage screenArea(xcb_connection_t *c, const QRect &rect)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                      uint16_t(rect.height()), ~0u),
        nullptr);
    QImage image;
    if (reply)
        image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(), QImage::Format_RGB32).copy();
    std::free(reply);
    return image;
}

int pixelsOtherThan(const QImage &image, QRgb colour)
{
    if (image.isNull())
        return -1;
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            wrong += (image.pixel(x, y) & 0xffffff) != (colour & 0xffffff);
    return wrong;
}

// A window of ours in one colour, without a frame.
std::unique_ptr<QWidget> swatch(const QRect &rect, QRgb colour)
{
    auto widget = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint
                                                         | Qt::X11BypassWindowManagerHint
                                                         | Qt::WindowDoesNotAcceptFocus);
    widget->setAttribute(Qt::WA_ShowWithoutActivating);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(colour));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    widget->setGeometry(rect);
    return widget;
}

// Shows a window of ours and waits until the screen shows it at full
// strength (the manager fades it in).
bool showFully(QWidget &widget, QRgb colour)
{
    widget.show();
    if (!QTest::qWaitForWindowExposed(&widget))
        return false;
    xcb_connection_t *c = qtConnection();
    return QTest::qWaitFor(
        [&] { return pixelsOtherThan(screenArea(c, widget.geometry()), colour) == 0; }, 10000);
}

// Notes a window of ours and hides it, as the overlays do before a read.
void noteAndHide(QWidget &widget)
{
    HiddenWindowWait::aboutToHide(widget.windowHandle());
    widget.hide();
    sync(qtConnection());
}

struct WaitRun
{
    HiddenWindowWait::Result result;
    QImage after; // the area read as soon as the wait ended
};

QFuture<WaitRun> waitAndRead(const HiddenWindowWait &hidden, const QRect &area)
{
    return QtConcurrent::run([hidden, area] {
        WaitRun run;
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(c)) {
            run.result = hidden.wait(c, area);
            run.after = screenArea(c, area);
        }
        xcb_disconnect(c);
        return run;
    });
}

// Whether the wait ends within the test's own generous bound. A wait that
// does not is let go by release() (the test has failed by then).
bool endsInTime(QFuture<WaitRun> &run, const std::function<void()> &release)
{
    if (QTest::qWaitFor([&] { return run.isFinished(); }, 30000))
        return true;
    release();
    if (QTest::qWaitFor([&] { return run.isFinished(); }, 30000))
        run.waitForFinished();
    else
        ADD_FAILURE() << "the wait did not end even once let go";
    return false;
}

// A window of another client that takes a new colour every few
// milliseconds, from a thread of its own, until stopped.
class Flicker
{
public:
    explicit Flicker(const QRect &rect)
        : m_thread([this, rect] { run(rect); })
    {
    }
    ~Flicker() { stop(); }
    bool shown() const { return m_shown.load(); }
    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run(const QRect &rect)
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t values[] = {kBlue & 0xffffff, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        sync(c);
        m_shown.store(true);
        for (int frame = 0; !m_stop.load(); ++frame) {
            // A new colour each time, whenever the manager draws.
            const uint32_t colour = uint32_t(0x200000 | ((frame * 7) % 256) << 8 | (frame % 256));
            xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &colour);
            xcb_clear_area(c, 0, window, 0, 0, 0, 0);
            sync(c);
            QThread::msleep(2);
        }
        xcb_destroy_window(c, window);
        sync(c);
        xcb_disconnect(c);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_shown{false};
    std::thread m_thread;
};

class FadingManager : public ::testing::TestWithParam<CompositingManager::Kind>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(manager.start()) << manager.error().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([] { return Compositing::isActive(); }, 30000));
        ASSERT_TRUE(below.show({{kArea, kGreen, "below", {}, {}}}));
        HiddenWindowWait::takeNoted(); // nothing left from an earlier test
    }
    void TearDown() override
    {
        below.close();
        manager.stop();
        QTest::qWaitFor([] { return !Compositing::isActive(); }, 5000);
    }

    CompositingManager manager{GetParam()};
    X11TestWindows below;
};

std::string kindName(const ::testing::TestParamInfo<CompositingManager::Kind> &info)
{
    return info.param == CompositingManager::Kind::picomFading ? "picom" : "xcompmgr";
}

} // namespace

// A window hidden under a manager that fades it out is still on the screen,
// fainter each frame, for about a third of a second: the read waits until
// the fade is over and the screen shows only what lay beneath.
TEST_P(FadingManager, TheReadWaitsUntilTheFadeIsOver)
{
    const std::unique_ptr<QWidget> ours = swatch(kArea.adjusted(40, 30, -40, -30), kMagenta);
    ASSERT_TRUE(showFully(*ours, kMagenta));
    noteAndHide(*ours);
    HiddenWindowWait hidden = HiddenWindowWait::takeNoted();
    ASSERT_FALSE(hidden.isEmpty());
    QFuture<WaitRun> run = waitAndRead(hidden, kArea);
    ASSERT_TRUE(endsInTime(run, [] {}));
    EXPECT_EQ(run.result().result.outcome, HiddenWindowWait::Outcome::cameToRest);
    EXPECT_EQ(pixelsOtherThan(run.result().after, kGreen), 0);

    // A read elsewhere does not wait for it.
    const std::unique_ptr<QWidget> again = swatch(kArea.adjusted(40, 30, -40, -30), kMagenta);
    ASSERT_TRUE(showFully(*again, kMagenta));
    noteAndHide(*again);
    QFuture<WaitRun> elsewhere = waitAndRead(HiddenWindowWait::takeNoted(), QRect(0, 0, 200, 100));
    ASSERT_TRUE(endsInTime(elsewhere, [] {}));
    EXPECT_EQ(elsewhere.result().result.outcome, HiddenWindowWait::Outcome::nothingHidden);
}

// Each way a wait could go on for ever ends at its bound, and says which:
// a window that never leaves the screen, a hidden window whose area never
// changes (it looks like what lies beneath, or the manager has stopped
// drawing), and an area that keeps changing. Each bound is a lower bound
// of the time waited too, so that none ends early.
TEST_P(FadingManager, EveryWaitEndsAtItsBound)
{
    {
        SCOPED_TRACE("a window that stays on the screen");
        const std::unique_ptr<QWidget> ours = swatch(kArea.adjusted(40, 30, -40, -30), kMagenta);
        ASSERT_TRUE(showFully(*ours, kMagenta));
        HiddenWindowWait::aboutToHide(ours->windowHandle());
        QFuture<WaitRun> run = waitAndRead(HiddenWindowWait::takeNoted(), kArea);
        EXPECT_TRUE(endsInTime(run, [&] { ours->hide(); }));
        EXPECT_EQ(run.result().result.outcome, HiddenWindowWait::Outcome::stillShown);
        EXPECT_GE(run.result().result.waitedMs, HiddenWindowWait::firstFrameTimeoutMs);
    }
    {
        SCOPED_TRACE("an area that never changes");
        // picom blends a window over its own colour into that colour: it
        // fades one that looks like what lies beneath without a change.
        // xcompmgr's blending is off by one there, so it is held up instead,
        // a manager that has stopped drawing (picom may hold the server
        // grabbed, and must not be held up).
        const bool picom = GetParam() == CompositingManager::Kind::picomFading;
        const std::unique_ptr<QWidget> ours = swatch(kArea.adjusted(40, 30, -40, -30), picom ? kGreen : kMagenta);
        ASSERT_TRUE(showFully(*ours, picom ? kGreen : kMagenta));
        if (!picom)
            ASSERT_EQ(::kill(manager.pid(), SIGSTOP), 0);
        noteAndHide(*ours);
        QFuture<WaitRun> run = waitAndRead(HiddenWindowWait::takeNoted(), kArea);
        const std::unique_ptr<QWidget> cover = swatch(kArea, kBlue);
        EXPECT_TRUE(endsInTime(run, [&] {
            ::kill(manager.pid(), SIGCONT);
            cover->show();
        }));
        if (!picom)
            ::kill(manager.pid(), SIGCONT);
        EXPECT_EQ(run.result().result.outcome, HiddenWindowWait::Outcome::neverRedrawn);
        EXPECT_GE(run.result().result.waitedMs, HiddenWindowWait::firstFrameTimeoutMs);
    }
    {
        SCOPED_TRACE("an area that keeps changing");
        // Beneath ours, windows that change colour all the time: three, each
        // on a thread of its own. A machine busy enough to hold up all of
        // them, or the manager, for longer than the area needs to rest lets
        // it rest early; so the wait is tried a few times, and must end at
        // its bound, having seen no rest, at least once.
        Flicker top(QRect(kArea.x(), kArea.y(), kArea.width(), 110));
        Flicker middle(QRect(kArea.x(), kArea.y() + 110, kArea.width(), 100));
        Flicker bottom(QRect(kArea.x(), kArea.y() + 210, kArea.width(), kArea.height() - 210));
        ASSERT_TRUE(QTest::qWaitFor([&] { return top.shown() && middle.shown() && bottom.shown(); }, 30000));
        auto stop = [&] {
            top.stop();
            middle.stop();
            bottom.stop();
        };
        bool endedAtTheBound = false;
        for (int attempt = 0; attempt < 5 && !endedAtTheBound; ++attempt) {
            const std::unique_ptr<QWidget> ours = swatch(kArea.adjusted(40, 30, -40, -30), kMagenta);
            ours->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(ours.get()));
            // Fully faded in: magenta in its middle.
            const QRect middleOfOurs(kArea.center() - QPoint(20, 20), QSize(40, 40));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return pixelsOtherThan(screenArea(qtConnection(), middleOfOurs), kMagenta) == 0; }, 10000));
            noteAndHide(*ours);
            QFuture<WaitRun> run = waitAndRead(HiddenWindowWait::takeNoted(), kArea);
            if (!endsInTime(run, stop)) {
                ADD_FAILURE() << "the wait on a changing area did not end";
                break;
            }
            const HiddenWindowWait::Result result = run.result().result;
            ASSERT_TRUE(result.outcome == HiddenWindowWait::Outcome::stillChanging
                        || result.outcome == HiddenWindowWait::Outcome::cameToRest);
            endedAtTheBound = result.outcome == HiddenWindowWait::Outcome::stillChanging
                && result.waitedMs >= HiddenWindowWait::fadeTimeoutMs;
        }
        stop();
        EXPECT_TRUE(endedAtTheBound);
    }
}

// Only the part of the hidden window's area that is read is watched: what
// keeps changing beside it (a spinner elsewhere under an overlay) holds
// nothing up, and rows within it that go on changing once the others have
// come to rest show something moving of its own, not a fade.
TEST_P(FadingManager, OnlyWhatIsReadIsWaitedFor)
{
    // Ours covers all of it; the read takes its left part and the band.
    const QRect oursRect = kArea.adjusted(40, 30, -40, -30); // 340..739 x 230..489
    const QRect read(oursRect.x(), oursRect.y(), 300, oursRect.height());
    Flicker beside(QRect(read.right() + 20, oursRect.y(), 60, oursRect.height()));
    Flicker band(QRect(read.x(), oursRect.y() + 40, read.width(), 30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return beside.shown() && band.shown(); }, 30000));
    const std::unique_ptr<QWidget> ours = swatch(oursRect, kMagenta);
    ASSERT_TRUE(showFully(*ours, kMagenta));
    noteAndHide(*ours);
    QFuture<WaitRun> run = waitAndRead(HiddenWindowWait::takeNoted(), read);
    ASSERT_TRUE(endsInTime(run, [&] {
        beside.stop();
        band.stop();
    }));
    EXPECT_EQ(run.result().result.outcome, HiddenWindowWait::Outcome::cameToRest);
    const QImage after = run.result().after;
    EXPECT_EQ(pixelsOtherThan(after.copy(0, 0, read.width(), 40), kGreen), 0);
    EXPECT_EQ(pixelsOtherThan(after.copy(0, 70, read.width(), read.height() - 70), kGreen), 0);
}

// What each read must see gone, however little of the windows it takes: a
// strip between two of the rows the wait samples, two windows hidden one
// after the other (the first in the list fading last), and a rectangle across
// two screens with the window on the first.
TEST_P(FadingManager, EveryHiddenWindowInTheReadIsGone)
{
    const QRect oursRect = kArea.adjusted(40, 30, -40, -30); // 260 rows, sampled every 11 or 12
    {
        SCOPED_TRACE("a strip between two sampled rows");
        const std::unique_ptr<QWidget> ours = swatch(oursRect, kMagenta);
        ASSERT_TRUE(showFully(*ours, kMagenta));
        noteAndHide(*ours);
        const QRect strip(oursRect.x() + 60, oursRect.y() + 12, 140, 10);
        QFuture<WaitRun> run = waitAndRead(HiddenWindowWait::takeNoted(), strip);
        ASSERT_TRUE(endsInTime(run, [] {}));
        EXPECT_EQ(pixelsOtherThan(run.result().after, kGreen), 0);
    }
    {
        SCOPED_TRACE("two windows, the first hidden last");
        const QRect leftRect(oursRect.x(), oursRect.y(), 180, oursRect.height());
        const QRect rightRect(oursRect.x() + 220, oursRect.y(), 180, oursRect.height());
        const std::unique_ptr<QWidget> first = swatch(leftRect, kMagenta);
        const std::unique_ptr<QWidget> second = swatch(rightRect, kMagenta);
        ASSERT_TRUE(showFully(*first, kMagenta));
        ASSERT_TRUE(showFully(*second, kMagenta));
        HiddenWindowWait::aboutToHide(first->windowHandle());
        HiddenWindowWait::aboutToHide(second->windowHandle());
        second->hide();
        sync(qtConnection());
        QFuture<WaitRun> run = waitAndRead(HiddenWindowWait::takeNoted(), oursRect);
        QTest::qWait(200);
        first->hide();
        sync(qtConnection());
        ASSERT_TRUE(endsInTime(run, [] {}));
        EXPECT_EQ(run.result().result.outcome, HiddenWindowWait::Outcome::cameToRest);
        EXPECT_EQ(pixelsOtherThan(run.result().after, kGreen), 0);
    }
    {
        SCOPED_TRACE("a rectangle across two screens");
        // A: points 0..719 at one pixel each; B to its right, two pixels
        // per point.
        X11ScreenCapture layout(QList<X11ScreenCapture::Screen>{
            {QStringLiteral("A"), QRect(0, 0, 720, 900), QRect(0, 0, 720, 900)},
            {QStringLiteral("B"), QRect(720, 0, 360, 450), QRect(720, 0, 720, 900)}});
        ASSERT_TRUE(layout.isConnected());
        const QRect onA(400, 200, 300, 300);
        const std::unique_ptr<QWidget> ours = swatch(onA, kMagenta);
        ASSERT_TRUE(showFully(*ours, kMagenta));
        noteAndHide(*ours);
        QFuture<CapturedImage> capture = layout.captureRectInBackground(QRectF(380, 180, 440, 340), QSize(440, 340),
                                                                        false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return capture.isFinished(); }, 30000));
        const QImage image = capture.result().image.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(440, 340));
        EXPECT_EQ(pixelsOtherThan(image.copy(onA.translated(-380, -180)), kGreen), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(HiddenWindowWaitX11, FadingManager,
                         ::testing::Values(CompositingManager::Kind::xcompmgrFading,
                                           CompositingManager::Kind::picomFading),
                         kindName);

// A note that no read took in time concerns no later read: a capture long
// after a window was hidden does not wait on it.
TEST(HiddenWindowWaitX11, ANoteNoReadTookInTimeIsDropped)
{
    CompositingManager manager;
    ASSERT_TRUE(manager.start()) << manager.error().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return Compositing::isActive(); }, 30000));
    HiddenWindowWait::takeNoted();
    const std::unique_ptr<QWidget> ours = swatch(kArea, kMagenta);
    ASSERT_TRUE(showFully(*ours, kMagenta));

    HiddenWindowWait::aboutToHide(ours->windowHandle());
    EXPECT_FALSE(HiddenWindowWait::takeNoted().isEmpty()); // a fresh note is taken

    HiddenWindowWait::aboutToHide(ours->windowHandle());
    QElapsedTimer since;
    since.start();
    QTest::qWaitFor([&] { return since.hasExpired(HiddenWindowWait::noteLifetimeMs + 50); }, 30000);
    const HiddenWindowWait stale = HiddenWindowWait::takeNoted();
    EXPECT_TRUE(stale.isEmpty());
    // The window is still on the screen: a wait on the note would last.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    EXPECT_EQ(stale.wait(c, kArea).outcome, HiddenWindowWait::Outcome::nothingHidden);
    xcb_disconnect(c);
    ours->hide();
    manager.stop();
    QTest::qWaitFor([] { return !Compositing::isActive(); }, 5000);
}

// A manager that does not fade draws the area without the window in its next
// frame; once it has been seen doing so, a read does not wait beyond that
// frame, and still reads the area without the window.
TEST(HiddenWindowWaitX11, AManagerThatDoesNotFadeIsNotWaitedFor)
{
    CompositingManager manager(CompositingManager::Kind::plain);
    ASSERT_TRUE(manager.start()) << manager.error().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([] { return Compositing::isActive(); }, 30000));
    X11TestWindows below;
    ASSERT_TRUE(below.show({{kArea, kGreen, "below", {}, {}}}));
    HiddenWindowWait::takeNoted();
    QList<HiddenWindowWait::Outcome> outcomes;
    for (int i = 0; i < 3; ++i) {
        const std::unique_ptr<QWidget> ours = swatch(kArea.adjusted(40, 30, -40, -30), kMagenta);
        ASSERT_TRUE(showFully(*ours, kMagenta));
        noteAndHide(*ours);
        QFuture<WaitRun> run = waitAndRead(HiddenWindowWait::takeNoted(), kArea);
        ASSERT_TRUE(endsInTime(run, [] {}));
        outcomes.append(run.result().result.outcome);
        EXPECT_EQ(pixelsOtherThan(run.result().after, kGreen), 0);
    }
    // The first read learns it; a busy machine may hide the manager's
    // first frame from it once.
    EXPECT_EQ(outcomes.last(), HiddenWindowWait::Outcome::drawnAtOnce);
    below.close();
    manager.stop();
    QTest::qWaitFor([] { return !Compositing::isActive(); }, 5000);
}

// Without a compositing manager, the screen keeps a hidden window's pixels
// where the window beneath has not drawn yet. The read of an area that ours
// framed waits until its edges show something else: at once over a window
// the server paints, and at its bound, having said so, over one that never
// draws.
TEST(HiddenWindowWaitX11, WithoutAManagerTheReadWaitsForTheWindowBeneathToDraw)
{
    ASSERT_FALSE(Compositing::isActive());
    HiddenWindowWait::takeNoted();
    const QRect painted(100, 100, 300, 200);
    const QRect stuck(500, 100, 300, 200);
    X11TestWindows below;
    X11TestWindows::Spec never{stuck};
    never.drawsNothing = true;
    ASSERT_TRUE(below.show({{painted, kGreen, "painted", {}, {}}, never}));
    for (const QRect &area : {painted, stuck}) {
        SCOPED_TRACE(area == painted ? "a window the server paints" : "a window that never draws");
        const std::unique_ptr<QWidget> ours = swatch(area.adjusted(-20, -20, 20, 20), kMagenta);
        ASSERT_TRUE(showFully(*ours, kMagenta));
        // Ours frames the area within it, 20 pixels in.
        HiddenWindowWait::aboutToHide(ours->windowHandle(), QRect(QPoint(20, 20), area.size()));
        ours->hide();
        sync(qtConnection());
        QFuture<WaitRun> run = waitAndRead(HiddenWindowWait::takeNoted(), area);
        ASSERT_TRUE(endsInTime(run, [] {}));
        const HiddenWindowWait::Result result = run.result().result;
        if (area == painted) {
            EXPECT_EQ(result.outcome, HiddenWindowWait::Outcome::cameToRest);
            EXPECT_EQ(pixelsOtherThan(run.result().after, kGreen), 0);
        } else {
            EXPECT_EQ(result.outcome, HiddenWindowWait::Outcome::neverRedrawn);
            EXPECT_GE(result.waitedMs, HiddenWindowWait::uncompositedRedrawTimeoutMs);
        }
    }
}
