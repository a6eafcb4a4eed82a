#pragma once
// The nine pictures in the main window's top row that stand for its commands. The picture
// under the pointer shows its hover face; a click runs the picture's command while that
// command's button is enabled. Pictures are hit exactly where they are drawn, and in index
// order (which is not their order on screen). The eighteen faces are loaded once.

#include <QPixmap>
#include <QPoint>

#include <array>
#include <functional>

class QLabel;
class QWidget;

namespace chat {

class ImageButtons {
public:
    struct Entry {
        int labelId;
        int buttonId;  // the command button whose enabled state gates the click
        int normalFace;
        int hoverFace;
    };
    // Index 1 to 9 in hit-test order.
    static const std::array<Entry, 9> kEntries;

    // `labelOf` gives the window's label for an id (the labels become transparent to the
    // mouse so that the window sees every movement and click).
    void Attach(const std::function<QLabel*(int id)>& labelOf);

    // Hover at a point in the window's client coordinates: gives the hit picture its hover
    // face and the previous one its normal face. Returns the index hit, 0 for none.
    int Hover(QPoint clientPos, const QWidget& window);
    // The picture index showing its hover face (0: none).
    int hoverIndex() const { return m_hoverIndex; }

private:
    void SetFace(int index, bool hover);

    std::array<QLabel*, 9> m_labels{};
    std::array<QPixmap, 9> m_normal, m_hover;
    int m_hoverIndex = 0;
};

}  // namespace chat
