#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class X11GlobalHotKeys;

// Brings the Escape key to a view whose window must leave the keyboard focus
// where it is. Taking the focus, or the whole keyboard, makes the program
// that had it draw itself as an inactive window (a dimmed title bar, no
// focus ring), and a picture taken next shows it so. On X11 the view gets
// Escape through a passive grab of that one key on the root window, as a
// global shortcut does. Every other key, plain or with Shift, Control or Alt,
// is grabbed there too and dropped, so that typing while the overlay is up
// reaches nobody; a grab of that kind holds the keyboard only while its key
// is down. Combinations that another client, or a shortcut of ours, already
// holds are left to them. Where another client holds Escape, the view's
// window grabs the whole keyboard instead.
// Without X11 the view's window is activated and the view focused.
// Everything ends with the object. Main thread only.
class EscapeKeyWatch
{
public:
    explicit EscapeKeyWatch(QWidget *view);
    ~EscapeKeyWatch();
    EscapeKeyWatch(const EscapeKeyWatch &) = delete;
    EscapeKeyWatch &operator=(const EscapeKeyWatch &) = delete;

private:
    void dropOtherKeys(const QList<quint32> &escapeCodes);

    QPointer<QWidget> m_view;
    // (keycode, modifier bits) grabbed on the first root to drop the keys.
    QList<QPair<quint32, quint16>> m_dropped;
    quint32 m_root = 0;
    std::unique_ptr<X11GlobalHotKeys> m_escapeGrab;
    bool m_keyboardGrabbed = false;
};
