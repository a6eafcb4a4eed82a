#include "PictureStore.h"

#include "RtfDocument.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

namespace chat {

namespace {

QPixmap MakePlaceholder() {
    const int side = PictureStore::kPlaceholderSide;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setPen(QColor(128, 128, 128));
    painter.drawRect(0, 0, side - 1, side - 1);
    painter.drawLine(4, 4, side - 5, side - 5);
    painter.drawLine(side - 5, 4, 4, side - 5);
    return pixmap;
}

bool Fail(QString* error, const QString& message) {
    if (error)
        *error = message;
    return false;
}

}  // namespace

Picture::Picture(std::string name, QString path, QObject* parent)
    : QObject(parent), m_name(std::move(name)), m_path(std::move(path)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Picture::OnTimer);
}

void Picture::OnTimer() {
    const int next = (m_frame + 1) % frameCount();
    if (next == 0 && !m_loop)
        return;
    m_frame = next;
    emit frameChanged();
    m_timer.start(m_delays[std::size_t(m_frame)]);
}

PictureStore::PictureStore(QObject* parent) : QObject(parent), m_placeholder(MakePlaceholder()) {}

PictureStore& PictureStore::Shared() {
    // Parented to the application object, so its pixmaps go before the GUI does; a later
    // application object gets a new store.
    static QPointer<PictureStore> shared;
    if (!shared)
        shared = new PictureStore(QCoreApplication::instance());
    return *shared;
}

Picture* PictureStore::Find(std::string_view name) const {
    return m_byName.value(QByteArray(name.data(), qsizetype(name.size())), nullptr);
}

Picture* PictureStore::Load(std::string_view name, const QString& path, QString* error) {
    if (!rtf::IsValidPictureName(name)) {
        Fail(error, QStringLiteral("unusable picture name"));
        return nullptr;
    }
    const QFileInfo info(path);
    const QString key = info.absoluteFilePath();
    const QByteArray nameKey(name.data(), qsizetype(name.size()));
    if (Picture* known = m_byPath.value(key, nullptr)) {
        m_byName.insert(nameKey, known);
        return known;
    }
    if (!info.isFile()) {
        Fail(error, QStringLiteral("picture file not found: %1").arg(path));
        return nullptr;
    }

    QImageReader reader(key);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        Fail(error, QStringLiteral("not a picture: %1").arg(path));
        return nullptr;
    }
    // Refuse absurd sizes from the header alone, before anything is allocated.
    const QSize size = reader.size();
    const qint64 frames = std::max(1, reader.imageCount());
    if (!size.isValid() || size.isEmpty()) {
        Fail(error, QStringLiteral("picture without a size: %1").arg(path));
        return nullptr;
    }
    if (size.width() > kMaxSide || size.height() > kMaxSide ||
        qint64(size.width()) * size.height() * frames > kMaxPixels) {
        Fail(error, QStringLiteral("picture too large (%1 x %2, %3 frames): %4")
                        .arg(size.width())
                        .arg(size.height())
                        .arg(frames)
                        .arg(path));
        return nullptr;
    }

    // The GIF decoder shows a file cut short as far as it goes; a whole GIF ends in its
    // trailer byte.
    if (reader.format() == "gif") {
        QFile file(key);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(file.size() - 1) ||
            file.read(1) != QByteArray(1, 0x3b)) {
            Fail(error, QStringLiteral("damaged picture (cut short): %1").arg(path));
            return nullptr;
        }
    }

    auto picture = std::unique_ptr<Picture>(new Picture(std::string(name), key, this));
    picture->m_size = size;
    picture->m_loop = reader.loopCount() != 0;
    qint64 pixels = 0;
    while (true) {
        QImage frame;
        if (!reader.read(&frame)) {
            if (picture->m_frames.empty()) {
                Fail(error,
                     QStringLiteral("damaged picture %1: %2").arg(path, reader.errorString()));
                return nullptr;
            }
            break;
        }
        pixels += qint64(frame.width()) * frame.height();
        if (frame.width() > kMaxSide || frame.height() > kMaxSide || pixels > kMaxPixels) {
            Fail(error, QStringLiteral("picture too large: %1").arg(path));
            return nullptr;
        }
        const int delay = reader.nextImageDelay();
        picture->m_frames.push_back(QPixmap::fromImage(std::move(frame)));
        // Browsers treat a delay of 10 ms or less as 100 ms; so do we.
        picture->m_delays.push_back(delay <= 10 ? 100 : delay);
        if (!reader.supportsAnimation() || !reader.canRead())
            break;
    }
    Picture* loaded = picture.release();
    m_byPath.insert(key, loaded);
    m_byName.insert(nameKey, loaded);
    if (loaded->frameCount() > 1)
        loaded->m_timer.start(loaded->m_delays.front());
    return loaded;
}

}  // namespace chat
