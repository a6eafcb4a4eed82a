/*
 * Starts a private X desktop for tests and lets them inspect and drive it. The desktop is Xvfb on
 * a display it chooses itself, the openbox window manager and a trayer notification area, each a
 * child process whose home, XDG folders and display point into a temporary folder. Get makes one
 * attempt per program and keeps either the desktop or the first failure message. An xcb connection
 * reads window properties such as pids, titles, geometry and the active window, while xdotool, run
 * with the same environment, sends input. WaitFor polls a condition while Qt events keep running,
 * and Start uses it to wait until each helper has taken the display.
 */
#include "RealDesktop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace chat::testing {

namespace {

// Time limit in milliseconds for starting a process, for reading Xvfb's display number and for
// each xdotool or import run.
constexpr int kStartMs = 30000;

// Holds an xcb reply, which the caller must release with free; the destructor does so on every
// return path, and free of a null reply does nothing.
template <typename Reply> struct Freed {
    Reply* reply;
    ~Freed() { std::free(reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Passes 0 for only_if_exists, so the atom is created when absent; a failed request yields
// XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr)};
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A property of 32-bit values (windows, cardinals), or nothing.
std::optional<std::vector<quint32>> Cardinals(xcb_connection_t* c, XWindow window,
                                              xcb_atom_t property, xcb_atom_t type) {
    // The length argument counts 32-bit units, so at most 1024 values are read from offset 0.
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr)};
    // An absent property, or one of another type or format, gives nothing rather than an empty
    // list.
    if (!reply || reply->format != 32 || reply->type != type)
        return std::nullopt;
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply.reply));
    // The value length is in bytes, so dividing by 4 counts values: 8 bytes give 2 windows.
    return std::vector<quint32>(values, values + xcb_get_property_value_length(reply.reply) / 4);
}

// Reads an 8-bit string property the same way; an absent or differently typed property gives an
// empty string.
QString Text(xcb_connection_t* c, XWindow window, xcb_atom_t property, xcb_atom_t type) {
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr)};
    if (!reply || reply->format != 8 || reply->type != type)
        return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.reply)),
                             xcb_get_property_value_length(reply.reply));
}

// Depth first: each child is appended before its own descendants, and the starting window itself
// is never added. A failed query silently ends that branch.
void Collect(xcb_connection_t* c, XWindow window, std::vector<XWindow>& all) {
    Freed<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)};
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.reply);
    for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i) {
        all.push_back(children[i]);
        Collect(c, children[i], all);
    }
}

// A process that already stopped counts as finished without waiting.
bool Finished(QProcess& process, int ms) {
    return process.state() == QProcess::NotRunning || process.waitForFinished(ms);
}

}  // namespace

// The statics make this a single attempt. After a failed Start, failure is non-empty, so later
// calls return null with the same message, and the unique_ptr destroys the half-started desktop
// and stops the processes it had launched.
RealDesktop* RealDesktop::Get(QString& error) {
    static RealDesktop* desktop = nullptr;
    static QString failure;
    if (desktop == nullptr && failure.isEmpty()) {
        auto started = std::unique_ptr<RealDesktop>(new RealDesktop);
        if (started->Start(failure))
            desktop = started.release();
        // Ended with the program: the processes must not outlive the tests.
        if (desktop)
            std::atexit([] { delete desktop; });
    }
    error = failure;
    return desktop;
}

// Processes are stopped in reverse order of starting, so trayer, then openbox, then Xvfb; each
// gets 3 s after terminate before it is killed.
RealDesktop::~RealDesktop() {
    if (m_connection)
        xcb_disconnect(m_connection);
    // The helpers first, the display last.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        (*it)->terminate();
        if (!Finished(**it, 3000)) {
            (*it)->kill();
            (*it)->waitForFinished(3000);
        }
    }
}

bool RealDesktop::Start(QString& error) {
    if (!m_home.isValid()) {
        error = "no temporary folder";
        return false;
    }
    for (const char* sub : {"config", "data", "cache", "runtime"})
        QDir(m_home.path()).mkpath(sub);
    // The runtime folder is restricted to its owner, as XDG_RUNTIME_DIR requires.
    QFile::setPermissions(m_home.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Xvfb picks a free display itself and tells its number on standard output.
    auto xvfb = std::make_unique<QProcess>();
    // -displayfd 1 makes Xvfb write its display number on standard output, and TCP listening is
    // off.
    xvfb->start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96",
                         "-nolisten", "tcp"});
    if (!xvfb->waitForStarted(kStartMs)) {
        error = "Xvfb cannot be started (package xvfb)";
        return false;
    }
    QByteArray number;
    QDeadlineTimer deadline(kStartMs);
    // Reads until a full line arrives, the deadline passes or Xvfb exits; an output of "99\n"
    // becomes the display ":99".
    while (!number.contains('\n') && !deadline.hasExpired() && xvfb->state() == QProcess::Running) {
        xvfb->waitForReadyRead(100);
        number += xvfb->readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        error = "Xvfb did not start: " + QString::fromLocal8Bit(xvfb->readAllStandardError());
        return false;
    }
    m_display = ":" + QString::fromLatin1(number.trimmed());
    m_processes.push_back(std::move(xvfb));

    // xcb_connect returns a connection object even when it fails, so the error flag decides; the
    // destructor disconnects it in either case.
    m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        error = "cannot connect to the display " + m_display;
        return false;
    }
    // Root of the first screen, used for window manager, tray and active-window queries.
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;

    // Standard output is discarded and errors go to <program>.log in the home folder. The process
    // is kept even when it fails to start, so the destructor still handles it.
    const auto helper = [&](const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(Environment());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(m_home.filePath(program + ".log"));
        process->start(program, arguments);
        const bool started = process->waitForStarted(kStartMs);
        m_processes.push_back(std::move(process));
        return started;
    };
    if (!helper("openbox", {"--sm-disable"})) {
        error = "openbox cannot be started (package openbox)";
        return false;
    }
    // openbox sets this property on the root once it manages the display, so its presence means
    // the window manager is ready.
    const xcb_atom_t wmCheck = Atom(m_connection, "_NET_SUPPORTING_WM_CHECK");
    if (!WaitFor([&] {
            return Cardinals(m_connection, m_root, wmCheck, XCB_ATOM_WINDOW).has_value();
        })) {
        error = "openbox did not take the display";
        return false;
    }
    if (!helper("trayer", {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width",
                           "120", "--heighttype", "pixel", "--height", "28", "--SetDockType",
                           "true", "--SetPartialStrut", "false"})) {
        error = "trayer cannot be started (package trayer)";
        return false;
    }
    // The tray selection for screen 0 has an owner once trayer runs its notification area.
    const xcb_atom_t tray = Atom(m_connection, "_NET_SYSTEM_TRAY_S0");
    if (!WaitFor([&] {
            Freed<xcb_get_selection_owner_reply_t> owner{xcb_get_selection_owner_reply(
                m_connection, xcb_get_selection_owner(m_connection, tray), nullptr)};
            return owner && owner->owner != XCB_NONE;
        })) {
        error = "trayer did not open a notification area";
        return false;
    }
    return true;
}

// Every child and every xdotool run sees only this private display, home and XDG folders, with
// Wayland and the session bus removed.
QProcessEnvironment RealDesktop::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", m_home.path());
    env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
    env.insert("XDG_DATA_HOME", m_home.filePath("data"));
    env.insert("XDG_CACHE_HOME", m_home.filePath("cache"));
    env.insert("XDG_RUNTIME_DIR", m_home.filePath("runtime"));
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");  // no desktop services but these
    return env;
}

// True only for a normal exit with code 0; a run that exceeds the limit is killed and counts as
// failure.
bool RealDesktop::Xdotool(const QStringList& arguments) const {
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start("xdotool", arguments);
    if (!process.waitForFinished(kStartMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The coordinates are relative to the window, and the click is with the left button.
void RealDesktop::Click(XWindow window, QPoint at) const {
    Xdotool({"mousemove", "--window", QString::number(window), QString::number(at.x()),
             QString::number(at.y()), "click", "1"});
}

void RealDesktop::Key(const QString& keys) const {
    Xdotool({"key", keys});
}

void RealDesktop::Type(const QString& text) const {
    // Waits 30 ms between typed keys.
    Xdotool({"type", "--delay", "30", text});
}

void RealDesktop::Activate(XWindow window) const {
    // --sync makes xdotool return only after the window is active.
    Xdotool({"windowactivate", "--sync", QString::number(window)});
}

void RealDesktop::Move(XWindow window, QPoint to) const {
    Xdotool(
        {"windowmove", QString::number(window), QString::number(to.x()), QString::number(to.y())});
}

// Scans every window on the display and keeps those whose first _NET_WM_PID value equals pid.
// Windows without that property, or whose details cannot be read, are skipped.
std::vector<WindowInfo> RealDesktop::WindowsOf(qint64 pid) const {
    const xcb_atom_t pidAtom = Atom(m_connection, "_NET_WM_PID");
    std::vector<XWindow> all;
    Collect(m_connection, m_root, all);
    std::vector<WindowInfo> found;
    for (const XWindow window : all) {
        const auto owner = Cardinals(m_connection, window, pidAtom, XCB_ATOM_CARDINAL);
        if (owner && !owner->empty() && qint64(owner->front()) == pid)
            if (auto info = Info(window))
                found.push_back(*info);
    }
    return found;
}

// The position is translated to root coordinates and falls back to 0,0 if that fails. mapped
// covers both viewable and unviewable states.
std::optional<WindowInfo> RealDesktop::Info(XWindow window) const {
    Freed<xcb_get_window_attributes_reply_t> attributes{xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr)};
    Freed<xcb_get_geometry_reply_t> geometry{
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr)};
    if (!attributes || !geometry)
        return std::nullopt;
    Freed<xcb_translate_coordinates_reply_t> at{xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr)};
    WindowInfo info;
    info.id = window;
    info.mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    info.geometry =
        QRect(at ? at->dst_x : 0, at ? at->dst_y : 0, geometry->width, geometry->height);
    // Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME when that is empty.
    info.title = Text(m_connection, window, Atom(m_connection, "_NET_WM_NAME"),
                      Atom(m_connection, "UTF8_STRING"));
    if (info.title.isEmpty())
        info.title = Text(m_connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return info;
}

// 0 when the window manager has not set the property.
XWindow RealDesktop::ActiveWindow() const {
    const auto active =
        Cardinals(m_connection, m_root, Atom(m_connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return active && !active->empty() ? active->front() : 0;
}

// done is tested before the deadline, so a condition that is already true returns true at once.
bool RealDesktop::WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The test's own sockets (a scripted server) keep working meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from spinning when no events are pending.
        QThread::msleep(10);
    }
    return true;
}

// Saves the whole root window with ImageMagick's import; whether the file was written is not
// checked.
void RealDesktop::Screenshot(const QString& file) const {
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start("import", {"-window", "root", file});
    process.waitForFinished(kStartMs);
}

}  // namespace chat::testing
