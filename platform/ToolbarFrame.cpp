/*
 * Builds a frameless, topmost tool window of toolbar buttons, one per command, taking each icon
 * from a horizontal image strip or showing the button number instead. Buttons go into horizontal
 * rows stacked vertically, and a new row starts after each index listed in wrapAfter. A click
 * emits the button's command id. The frame watches the application's focus window and hides when
 * focus moves anywhere else.
 */
#include "ToolbarFrame.h"

#include "Resources.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace chat::platform {

// Loads the strip named by the template and delegates, so both constructors build the frame the
// same way.
ToolbarFrame::ToolbarFrame(const ToolbarTemplate& toolbar, const std::vector<int>& wrapAfter,
                           const QRect& screenRect, QWidget* owner)
    : ToolbarFrame(toolbar, LoadBitmap(toolbar.bitmap), wrapAfter, screenRect, owner) {}

ToolbarFrame::ToolbarFrame(const ToolbarTemplate& toolbar, const QPixmap& strip,
                           const std::vector<int>& wrapAfter, const QRect& screenRect,
                           QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_commands(toolbar.commands) {
    setWindowTitle(QStringLiteral("PicToolBar"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    rows->addLayout(row);

    const QSize imageSize = toolbar.buttonSize;
    for (int i = 0; i < int(m_commands.size()); ++i) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setIconSize(imageSize);
        // Image i sits at x = i * width; with 16-pixel images, button 2 takes the rectangle (32,
        // 0, 16, height).
        const QRect source(i * imageSize.width(), 0, imageSize.width(), imageSize.height());
        // A strip that is too short or missing falls back to the button number (1-based) for every
        // button it cannot cover.
        if (!strip.isNull() && strip.rect().contains(source))
            button->setIcon(QIcon(strip.copy(source)));
        else
            button->setText(QString::number(i + 1));
        const int command = m_commands[std::size_t(i)];
        connect(button, &QToolButton::clicked, this,
                [this, command] { emit commandChosen(command); });
        row->addWidget(button);
        m_buttons.push_back(button);
        const bool wraps = std::find(wrapAfter.begin(), wrapAfter.end(), i) != wrapAfter.end();
        // No row is opened after the last button, so a wrap index at the end does not leave an
        // empty row.
        if (wraps && i + 1 < int(m_commands.size())) {
            row->addStretch();
            row = new QHBoxLayout;
            row->setSpacing(0);
            rows->addLayout(row);
        }
    }
    // The trailing stretches keep the buttons packed to the left and the rows packed to the top
    // when the frame is larger than they need.
    row->addStretch();
    rows->addStretch();
    setGeometry(screenRect);

    // A tool window counts as active while its owner is, so its own activation events do
    // not tell when the focus went elsewhere; the application's focus window does.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &ToolbarFrame::OnFocusWindowChanged);
}

QToolButton* ToolbarFrame::Button(int index) const {
    return index >= 0 && index < ButtonCount() ? m_buttons[std::size_t(index)] : nullptr;
}

int ToolbarFrame::CommandAt(int index) const {
    return index >= 0 && index < ButtonCount() ? m_commands[std::size_t(index)] : 0;
}

void ToolbarFrame::Popup() {
    show();
    raise();
    activateWindow();
    setFocus(Qt::PopupFocusReason);
}

void ToolbarFrame::OnFocusWindowChanged(QWindow* focusWindow) {
    // A null focus window, when the application loses focus, also hides the frame.
    if (isVisible() && focusWindow != windowHandle())
        hide();
}

}  // namespace chat::platform
