#pragma once
// Tells when a window is activated by a click of the mouse into it, as opposed to the
// keyboard, a window manager's command or the program itself.
//
// Qt has no such event, and "a button is down when the activation arrives" does not hold
// under X11 window managers: they activate the window on the button press and hand the
// press on afterwards, so the activation is handled before the press. There the press is
// matched with the activation through the X server's clock: a window manager that moves
// the focus sends the window WM_TAKE_FOCUS stamped with the time of the event that caused
// it, and a press carries its own time. The activating click is the first press after the
// focus came to the window whose time is that of the first WM_TAKE_FOCUS after it. A later
// click into the active window, which window managers also answer with WM_TAKE_FOCUS,
// does not count.
//
// Elsewhere (other platforms, or a window manager that sends no WM_TAKE_FOCUS) a button
// that is down when the activation arrives still counts.

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <optional>

class QWidget;

namespace chat::platform {

class MouseActivation : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit MouseActivation(QWidget& window);
    ~MouseActivation() override;

signals:
    // The window has just been activated by a click into it.
    void activatedByClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool IsOurWindow(std::uint32_t xWindow) const;

    QWidget& m_window;
    bool m_x11 = false;
    std::uint32_t m_protocolsAtom = 0;
    std::uint32_t m_takeFocusAtom = 0;
    bool m_focusJustCame = false;              // the focus came; its WM_TAKE_FOCUS is due
    std::optional<std::uint32_t> m_focusTime;  // the time of the event that brought it
};

}  // namespace chat::platform
