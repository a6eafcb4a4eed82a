#pragma once
// A small frame window holding one toolbar: a topmost popup without caption or border,
// owned by a window (destroyed with it), built from a toolbar resource whose images sit
// left to right in one strip bitmap. Rows break after the given button indexes. A click on
// a button reports that button's command id; the frame hides itself as soon as it loses
// the focus (a click elsewhere, or the owner taking the focus back) and is never destroyed
// by hiding.

#include "DialogTemplate.h"

#include <QPixmap>
#include <QRect>
#include <QWidget>

#include <vector>

class QToolButton;
class QWindow;

namespace chat::platform {

class ToolbarFrame : public QWidget {
    Q_OBJECT
public:
    // `strip` holds the button images side by side (buttonSize each); a null strip gives
    // buttons that show their number instead. `wrapAfter` lists the indexes of the buttons
    // that end a row. The frame is created hidden over `screenRect`.
    ToolbarFrame(const ToolbarTemplate& toolbar, const QPixmap& strip,
                 const std::vector<int>& wrapAfter, const QRect& screenRect, QWidget* owner);

    // The same with the toolbar resource's own strip bitmap (":/bitmaps/<bitmap>.png").
    ToolbarFrame(const ToolbarTemplate& toolbar, const std::vector<int>& wrapAfter,
                 const QRect& screenRect, QWidget* owner);

    int ButtonCount() const { return int(m_buttons.size()); }
    QToolButton* Button(int index) const;
    int CommandAt(int index) const;

    // Shows the frame at its place, in front, with the keyboard focus.
    void Popup();

signals:
    void commandChosen(int commandId);

private:
    void OnFocusWindowChanged(QWindow* focusWindow);

    std::vector<QToolButton*> m_buttons;
    std::vector<int> m_commands;
};

}  // namespace chat::platform
