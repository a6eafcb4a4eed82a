/*
 * Watches one window through two filters that share state: the native X11 filter notes when the
 * focus arrives and then keeps the server time carried by the next WM_TAKE_FOCUS, and the Qt
 * filter matches that time against the next press into the window. The Qt filter also fires at
 * once when a button is already down as WindowActivate arrives. Both filters are installed on the
 * whole application and return false, so they only observe. The native half runs only when both
 * atoms could be interned on an X11 connection; otherwise only the button-down test is left.
 */
#include "MouseActivation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace chat::platform {

namespace {

// Interns the atom synchronously, creating it if needed; 0 when no reply arrives, which the
// constructor takes to mean there is no usable X11 support.
std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// Focus changes that move the focus between windows; not those of keyboard grabs (a popup
// menu opening and closing) nor the pointer's.
bool MovesTheFocus(std::uint8_t detail, std::uint8_t mode) {
    return detail != XCB_NOTIFY_DETAIL_INFERIOR && detail != XCB_NOTIFY_DETAIL_POINTER &&
           detail != XCB_NOTIFY_DETAIL_POINTER_ROOT && detail != XCB_NOTIFY_DETAIL_NONE &&
           (mode == XCB_NOTIFY_MODE_NORMAL || mode == XCB_NOTIFY_MODE_WHILE_GRABBED);
}

}  // namespace

// Parented to the window, so it is destroyed with it.
MouseActivation::MouseActivation(QWidget& window) : QObject(&window), m_window(window) {
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* connection = x11->connection()) {
            m_protocolsAtom = InternAtom(connection, "WM_PROTOCOLS");
            m_takeFocusAtom = InternAtom(connection, "WM_TAKE_FOCUS");
            m_x11 = m_protocolsAtom != 0 && m_takeFocusAtom != 0;
        }
    }
    if (m_x11)
        qApp->installNativeEventFilter(this);
    // Installed on the application rather than the window, because presses reach the child widgets
    // under the pointer, not the top-level window.
    qApp->installEventFilter(this);
}

MouseActivation::~MouseActivation() {
    // Only the native filter needs removing; the Qt event filter goes away with this object.
    if (m_x11)
        qApp->removeNativeEventFilter(this);
}

bool MouseActivation::IsOurWindow(std::uint32_t xWindow) const {
    // A window id of 0 means no native window exists yet, so nothing matches then.
    return m_window.internalWinId() != 0 && xWindow == std::uint32_t(m_window.internalWinId());
}

bool MouseActivation::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Masking off the high bit also accepts events another client sent, which is how the window
    // manager delivers WM_TAKE_FOCUS.
    switch (event->response_type & 0x7f) {
    case XCB_FOCUS_IN: {
        const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
        if (IsOurWindow(focus->event) && MovesTheFocus(focus->detail, focus->mode)) {
            // Arms the wait for the WM_TAKE_FOCUS that follows, and drops any older time.
            m_focusJustCame = true;
            m_focusTime.reset();
        }
        break;
    }
    case XCB_FOCUS_OUT: {
        const auto* focus = static_cast<const xcb_focus_out_event_t*>(message);
        if (IsOurWindow(focus->event) && MovesTheFocus(focus->detail, focus->mode)) {
            // The focus left, so a WM_TAKE_FOCUS arriving later no longer belongs to an arrival.
            m_focusJustCame = false;
            m_focusTime.reset();
        }
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        // data32[0] names the protocol and data32[1] holds its time.
        if (client->format == 32 && client->type == m_protocolsAtom &&
            client->data.data32[0] == m_takeFocusAtom && IsOurWindow(client->window) &&
            m_focusJustCame) {
            // Only the first WM_TAKE_FOCUS after the focus arrives is kept. Clearing the flag here
            // means a later click into the active window does not count.
            m_focusJustCame = false;
            m_focusTime = client->data.data32[1];
        }
        break;
    }
    default:
        break;
    }
    return false;  // Qt handles every event as usual
}

bool MouseActivation::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window && event->type() == QEvent::WindowActivate) {
        // A button already down at activation means the click came first, as on platforms that
        // hand on the press before activating.
        if (QGuiApplication::mouseButtons() != Qt::NoButton) {
            m_focusTime.reset();  // reported now, not again at the press
            emit activatedByClick();
        }
    } else if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
               static_cast<QWidget*>(watched)->window() == &m_window) {
        const auto* press = static_cast<const QMouseEvent*>(event);
        // Only the first press after the focus came can be the one that brought it.
        const std::optional<std::uint32_t> focusTime = std::exchange(m_focusTime, std::nullopt);
        // X server times are 32 bits. For example, a WM_TAKE_FOCUS at 5000 and a press at 5000
        // count as the activating click; a press at 5200 does not, and the stored time is gone
        // either way.
        if (focusTime && std::uint32_t(press->timestamp()) == *focusTime)
            emit activatedByClick();
    }
    return false;
}

}  // namespace chat::platform
