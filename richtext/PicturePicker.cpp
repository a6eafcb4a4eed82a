/*
 * Popup toolbar of emoticons: it loads its button layout and hands each chosen command to its
 * owner as a picture index.
 */
#include "PicturePicker.h"

#include "DialogTemplate.h"

namespace chat {

namespace {

// A failed load only logs a warning, and the frame is given the default-constructed template.
platform::ToolbarTemplate LoadPickerToolbar() {
    platform::ToolbarTemplate toolbar;
    QString error;
    if (!platform::LoadToolbarTemplate(PicturePicker::kToolbar, toolbar, error))
        qWarning("emoticon picker: %s", qPrintable(error));
    return toolbar;
}

}  // namespace

// For a 20-wide button at (100, 500) the edges are 100, 410, 202 and 500, so the result is
// QRect(100, 410, 102, 90).
QRect PicturePicker::PlaceAbove(const QRect& button) {
    // Reckoned as edges, with the right and bottom edges outside the rectangle.
    const int left = button.left();
    const int top = button.top() - 90;
    const int right = button.left() + button.width() + 82;
    const int bottom = button.top();
    return QRect(left, top, right - left, bottom - top);
}

PicturePicker::PicturePicker(const QRect& screenRect, QWidget* ownerWindow, PictureOwner& owner)
    : ToolbarFrame(LoadPickerToolbar(), {4, 9, 14}, screenRect, ownerWindow), m_owner(owner) {
    connect(this, &ToolbarFrame::commandChosen, this, &PicturePicker::OnPicture);
}

void PicturePicker::OnPicture(int commandId) {
    // Command 32771 becomes index 0. The index is not range-checked here.
    m_owner.InsertPictureByIndex(commandId - kFirstCommand);
}

}  // namespace chat
