#include "ImageButtons.h"

#include "Resources.h"

#include <QLabel>

namespace chat {

const std::array<ImageButtons::Entry, 9> ImageButtons::kEntries{{
    {1049, 1006, 158, 159},  // 登入
    {1048, 1030, 156, 157},  // 註冊
    {1050, 1023, 153, 155},  // 結束
    {1051, 1015, 162, 163},  // 新增
    {1052, 1021, 164, 165},  // 進入
    {1053, 1017, 166, 168},  // 刪除
    {1054, 1037, 169, 170},  // 廣播
    {1056, 1055, 171, 172},  // 修改資料
    {1057, 1036, 173, 174},  // 檔案...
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
    QLabel* label = m_labels[std::size_t(index - 1)];
    const QPixmap& face = (hover ? m_hover : m_normal)[std::size_t(index - 1)];
    if (label && !face.isNull())
        label->setPixmap(face);
}

int ImageButtons::Hover(QPoint clientPos, const QWidget& window) {
    int hit = 0;
    for (std::size_t i = 0; i < m_labels.size() && hit == 0; ++i) {
        const QLabel* label = m_labels[i];
        if (!label || !label->isVisible())
            continue;
        // Where the picture is drawn, in the window's client coordinates.
        const QRect drawn(label->mapTo(&window, QPoint(0, 0)), label->size());
        if (drawn.contains(clientPos))
            hit = int(i) + 1;
    }
    if (hit == m_hoverIndex)
        return hit;  // the face is showing already
    if (hit != 0) {
        SetFace(hit, true);
        if (m_hoverIndex != 0 && m_hoverIndex != hit)
            SetFace(m_hoverIndex, false);
    } else if (m_hoverIndex != 0) {
        SetFace(m_hoverIndex, false);
    }
    m_hoverIndex = hit;
    return hit;
}

}  // namespace chat
