#pragma once
// Emoticon pictures, decoded once per file and shared by every rich edit control.

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QTimer>

#include <string>
#include <string_view>
#include <vector>

namespace chat {

// One decoded picture file: its frames, and for an animated GIF a timer that steps through
// them. Owned by its PictureStore; controls draw currentFrame() and repaint on frameChanged.
class Picture : public QObject {
    Q_OBJECT
public:
    const std::string& name() const { return m_name; }
    const QString& path() const { return m_path; }
    QSize size() const { return m_size; }
    int frameCount() const { return int(m_frames.size()); }
    const QPixmap& currentFrame() const { return m_frames[std::size_t(m_frame)]; }

signals:
    void frameChanged();

private:
    friend class PictureStore;
    Picture(std::string name, QString path, QObject* parent);
    void OnTimer();

    std::string m_name;
    QString m_path;
    QSize m_size;
    std::vector<QPixmap> m_frames;
    std::vector<int> m_delays;  // milliseconds per frame
    int m_frame = 0;
    bool m_loop = true;
    QTimer m_timer;
};

class PictureStore : public QObject {
    Q_OBJECT
public:
    // Files are refused before decoding when they are not GIFs, are larger than kMaxFileBytes,
    // when a side of the canvas is longer than kMaxSide pixels, when they have more than
    // kMaxFrames frames, or when all frames together hold more than kMaxPixels pixels (each
    // frame is decoded at the size of the whole canvas). So one picture never takes more
    // than 16 MiB of pixels, and decoding it never takes long.
    static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;
    static constexpr int kMaxSide = 1024;
    static constexpr int kMaxFrames = 1024;
    static constexpr qint64 kMaxPixels = 4 * 1024 * 1024;
    // The drawn size of a placeholder.
    static constexpr int kPlaceholderSide = 20;

    explicit PictureStore(QObject* parent = nullptr);

    // The store that controls use unless given another; it lives as long as the application
    // object (create that first).
    static PictureStore& Shared();

    // Decodes the picture file at `path` the first time and afterwards returns the same
    // picture; registers it under `name` (the file name the documents carry, see
    // chat::rtf::IsValidPictureName). Returns nullptr with a message in `error` when the
    // name is not usable or the file is missing, not a picture, damaged or too large.
    Picture* Load(std::string_view name, const QString& path, QString* error = nullptr);

    // The picture loaded last under `name`, or nullptr.
    Picture* Find(std::string_view name) const;

    // What a control draws for a picture it cannot show.
    const QPixmap& placeholder() const { return m_placeholder; }

private:
    QHash<QString, Picture*> m_byPath;
    QHash<QByteArray, Picture*> m_byName;
    QPixmap m_placeholder;
};

}  // namespace chat
