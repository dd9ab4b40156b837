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
// global shortcut does; other keys go where they always go. Where another
// client holds Escape, the view's window grabs the whole keyboard instead.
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
    QPointer<QWidget> m_view;
    std::unique_ptr<X11GlobalHotKeys> m_escapeGrab;
    bool m_keyboardGrabbed = false;
};
