#pragma once
// A user's desktop for tests of the real chat-client program: a virtual X display (Xvfb)
// with a window manager (openbox) and a notification area (trayer), driven with the
// keyboard and the mouse through xdotool, as a person would drive it. Offscreen widget
// tests cannot see what only a window manager does: activation, focus, hiding, its close
// command, the tray.
//
// Every wait is for a state of the display (a window mapped, active, gone), never a pause
// of a fixed length.

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace chat::testing {

using XWindow = quint32;

struct WindowInfo {
    XWindow id = 0;
    QString title;
    QRect geometry;  // on the screen
    bool mapped = false;
};

class RealDesktop {
public:
    // The desktop of this test program, started on first use; null when it cannot start,
    // with the reason in `error`.
    static RealDesktop* Get(QString& error);
    ~RealDesktop();
    RealDesktop(const RealDesktop&) = delete;
    RealDesktop& operator=(const RealDesktop&) = delete;

    // The environment for a program shown on this desktop.
    QProcessEnvironment Environment() const;

    // xdotool with `arguments`; false when it failed.
    bool Xdotool(const QStringList& arguments) const;
    void Click(XWindow window, QPoint at) const;  // left button, in window coordinates
    void Key(const QString& keys) const;          // xdotool key names, e.g. "Escape"
    void Type(const QString& text) const;         // to whichever window has the focus
    void Activate(XWindow window) const;          // as a task bar or the keyboard would
    void Move(XWindow window, QPoint to) const;   // as the user drags a window

    // Windows of process `pid` that the program made (mapped or not), found by the
    // _NET_WM_PID that Qt gives each of its windows.
    std::vector<WindowInfo> WindowsOf(qint64 pid) const;
    std::optional<WindowInfo> Info(XWindow window) const;
    XWindow ActiveWindow() const;
    // Waits until `done` holds, looking at the display every few milliseconds.
    static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000);

    // A picture of the whole screen, for a failure's report.
    void Screenshot(const QString& file) const;

private:
    RealDesktop() = default;
    bool Start(QString& error);

    QTemporaryDir m_home;
    QString m_display;
    std::vector<std::unique_ptr<QProcess>> m_processes;  // Xvfb first
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
};

}  // namespace chat::testing
