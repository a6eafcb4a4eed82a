#pragma once
// Every window of the program paints a picture as its background and draws its labels'
// text straight onto it. The picture is centred when the window's placement code equals
// the class's centre value (750 for all but the registration dialog, whose value is 780,
// so the 750 its creator passes makes it tile); any other code tiles it from the top-left
// corner. A window without a picture paints like a plain dialog.

#include "TemplateDialog.h"

#include <QPixmap>

namespace chat::platform {

class SkinnedDialog : public TemplateDialog {
    Q_OBJECT
public:
    static constexpr int kCentred = 750;

    SkinnedDialog(int templateId, QWidget* parent = nullptr, int centreValue = kCentred);

    // Loads bitmap resource `bitmapId` as the background (none when it cannot be loaded)
    // and keeps the placement code.
    void SetBackground(int bitmapId, int placementCode);
    const QPixmap& background() const { return m_background; }
    bool centred() const { return m_backgroundMode == m_centreValue; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_centreValue;
    int m_backgroundMode = 0;
    QPixmap m_background;
};

}  // namespace chat::platform
