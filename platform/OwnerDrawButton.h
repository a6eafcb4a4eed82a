#pragma once
// A push button whose window draws it. Left alone it paints nothing at all: the main
// window's command buttons are tiny invisible targets lying inside the image labels that
// show them, and they are what the enable rules act on.

#include <QPushButton>

namespace chat::platform {

class OwnerDrawButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace chat::platform
