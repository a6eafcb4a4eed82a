/*
 * Drives the main window's picture buttons: labels whose face swaps between a normal and a hover
 * bitmap. Attach binds each entry's label and loads both faces. Hover is fed mouse positions,
 * hit-tests the visible labels and swaps faces only when the hovered button changes, keeping it in
 * m_hoverIndex. Indices count from 1, with 0 meaning none.
 */
#include "ImageButtons.h"

#include "ResourceIds.h"
#include "Resources.h"

#include <QLabel>

namespace chat {

// Each entry: picture label id, command id, normal face, hover face.
const std::array<ImageButtons::Entry, 9> ImageButtons::kEntries{{
    {res::Main::kLoginPicture, res::Main::kLogin, 158, 159},            // 登入
    {res::Main::kRegisterPicture, res::Main::kRegister, 156, 157},      // 註冊
    {res::Main::kExitPicture, res::Main::kExit, 153, 155},              // 結束
    {res::Main::kNewRoomPicture, res::Main::kNewRoom, 162, 163},        // 新增
    {res::Main::kEnterRoomPicture, res::Main::kEnterRoom, 164, 165},    // 進入
    {res::Main::kDeleteRoomPicture, res::Main::kDeleteRoom, 166, 168},  // 刪除
    {res::Main::kBroadcastPicture, res::Main::kBroadcast, 169, 170},    // 廣播
    {res::Main::kEditDataPicture, res::Main::kEditData, 171, 172},      // 修改資料
    {res::Main::kOpenViewerPicture, res::Main::kOpenViewer, 173, 174},  // 檔案...
}};

void ImageButtons::Attach(const std::function<QLabel*(int id)>& labelOf) {
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
        m_labels[i] = labelOf(kEntries[i].labelId);
        m_normal[i] = platform::LoadBitmap(kEntries[i].normalFace);
        m_hover[i] = platform::LoadBitmap(kEntries[i].hoverFace);
        if (m_labels[i])
            m_labels[i]->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

void ImageButtons::SetFace(int index, bool hover) {
    // index counts from 1, so 1 selects entry 0; it must not be 0.
    QLabel* label = m_labels[std::size_t(index - 1)];
    const QPixmap& face = (hover ? m_hover : m_normal)[std::size_t(index - 1)];
    // A missing label or a face that failed to load leaves the label unchanged.
    if (label && !face.isNull())
        label->setPixmap(face);
}

int ImageButtons::Hover(QPoint clientPos, const QWidget& window) {
    int hit = 0;
    // The first visible label holding the point wins; a point inside the third label gives 3.
    for (std::size_t i = 0; i < m_labels.size() && hit == 0; ++i) {
        const QLabel* label = m_labels[i];
        if (!label || !label->isVisible())
            continue;
        // Where the picture is drawn, in the window's client coordinates.
        const QRect drawn(label->mapTo(&window, QPoint(0, 0)), label->size());
        if (drawn.contains(clientPos))
            hit = int(i) + 1;
    }
    // Returning early skips setting the same pixmap again on every mouse move.
    if (hit == m_hoverIndex)
        return hit;  // the face is showing already
    if (hit != 0) {
        SetFace(hit, true);
        // Moving straight from button 2 to button 5 shows 5 as hovered and sets 2 back to normal.
        if (m_hoverIndex != 0 && m_hoverIndex != hit)
            SetFace(m_hoverIndex, false);
    } else if (m_hoverIndex != 0) {
        SetFace(m_hoverIndex, false);
    }
    m_hoverIndex = hit;
    return hit;
}

}  // namespace chat
