#pragma once

#include <QProcess>
#include <QString>

struct xcb_connection_t;

// A private X server with one screen that shows random noise, the slowest
// kind of picture to encode and the largest to save. Ends with the object.
class NoisyScreen
{
public:
    NoisyScreen(int width, int height);
    ~NoisyScreen();
    NoisyScreen(const NoisyScreen &) = delete;
    NoisyScreen &operator=(const NoisyScreen &) = delete;

    bool isReady() const { return m_ready; }
    QString display() const { return m_display; }

    // Whether a program owns the clipboard (a capture has been put there).
    bool clipboardIsOwned() const;

private:
    QProcess m_server;
    QString m_display;
    xcb_connection_t *m_conn = nullptr;
    bool m_ready = false;
};
