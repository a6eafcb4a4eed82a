#pragma once
// The emoticon pickers: a small topmost popup above a conversation window's "插入圖片"
// button holding the fifteen pictures in three rows of five. A click inserts that picture
// at the caret of the window's input box and closes the popup; a click anywhere else closes
// it too. The popup is made on the first click of the button at the place the button then
// had, and is shown there on every later click; it lives as long as its window.

#include "ToolbarFrame.h"

#include <QRect>

namespace chat {

// A window that takes pictures from a picker.
class PictureOwner {
public:
    virtual ~PictureOwner() = default;
    virtual void InsertPictureByIndex(int index) = 0;
};

class PicturePicker : public platform::ToolbarFrame {
    Q_OBJECT
public:
    static constexpr int kToolbar = 131;
    static constexpr int kFirstCommand = 32771;

    // The rectangle a picker takes above the button at `buttonRect` (screen coordinates):
    // 90 pixels high, ending at the button's top edge, reaching 82 pixels past its right.
    static QRect PlaceAbove(const QRect& buttonRect);

    PicturePicker(const QRect& screenRect, QWidget* ownerWindow, PictureOwner& owner);

private:
    void OnPicture(int commandId);
    PictureOwner& m_owner;
};

}  // namespace chat
