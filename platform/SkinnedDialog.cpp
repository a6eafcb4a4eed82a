/*
 * Paints a dialog's background from a bitmap resource, centred or tiled. It chooses by comparing
 * the placement code given to SetBackground with the centre value fixed at construction.
 * SetBackground schedules a repaint, and without a loaded bitmap the base dialog paints as usual.
 */
#include "SkinnedDialog.h"

#include "Resources.h"

#include <QPaintEvent>
#include <QPainter>

namespace chat::platform {

SkinnedDialog::SkinnedDialog(int templateId, QWidget* parent, int centreValue)
    : TemplateDialog(templateId, parent), m_centreValue(centreValue) {}

void SkinnedDialog::SetBackground(int bitmapId, int placementCode) {
    m_background = LoadBitmap(bitmapId);
    m_backgroundMode = placementCode;
    update();
}

void SkinnedDialog::paintEvent(QPaintEvent* event) {
    if (m_background.isNull()) {
        TemplateDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // Limits drawing to the exposed region, so a partial repaint does not redraw the whole
    // picture.
    painter.setClipRegion(event->region());
    const int w = m_background.width();
    const int h = m_background.height();
    if (centred()) {
        // A picture larger than the window loses equal parts on both sides.
        painter.fillRect(rect(), palette().window());
        // For example, a 400-wide picture in a 300-wide window is drawn at x = (300 - 400) / 2 =
        // -50.
        painter.drawPixmap((width() - w) / 2, (height() - h) / 2, m_background);
        return;
    }
    // The tiles start at the top-left corner, and the last row and column are cut off by the
    // window edge.
    for (int y = 0; y < height(); y += h)
        for (int x = 0; x < width(); x += w)
            painter.drawPixmap(x, y, m_background);
}

}  // namespace chat::platform
