#include "PictureStore.h"

#include "RegularFile.h"
#include "RtfDocument.h"

#include <QBuffer>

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

    // The whole file, read once: only a regular file (a pipe of that name would block), and
    // only up to a size no emoticon comes near.
    QFile file;
    QString why;
    if (!platform::OpenRegularFile(key, file, &why)) {
        Fail(error, QStringLiteral("picture file %1: %2").arg(path, why));
        return nullptr;
    }
    if (file.size() > kMaxFileBytes) {
        Fail(error, QStringLiteral("picture file too large: %1").arg(path));
        return nullptr;
    }
    QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxFileBytes) {
        Fail(error, QStringLiteral("cannot read picture %1: %2").arg(path, file.errorString()));
        return nullptr;
    }
    file.close();

    // GIF only: the pictures are GIFs, and no other decoder gets to see what the folder holds.
    // The logical screen is the canvas the decoder allocates for every frame, whatever the
    // frames say, so its size is checked here, from the header, before anything is decoded.
    if (!bytes.startsWith("GIF87a") && !bytes.startsWith("GIF89a")) {
        Fail(error, QStringLiteral("not a GIF picture: %1").arg(path));
        return nullptr;
    }
    // A whole GIF ends in its trailer byte; the decoder would show one cut short as far as
    // it goes.
    if (bytes.size() < 14 || bytes.back() != 0x3b) {
        Fail(error, QStringLiteral("damaged picture (cut short): %1").arg(path));
        return nullptr;
    }
    const auto u8 = [&](int i) {
        return int(static_cast<unsigned char>(bytes[i]));
    };
    const QSize screen(u8(6) | u8(7) << 8, u8(8) | u8(9) << 8);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    reader.setDecideFormatFromContent(false);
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
    const QSize canvas = size.expandedTo(screen);
    if (canvas.width() > kMaxSide || canvas.height() > kMaxSide || frames > kMaxFrames ||
        qint64(canvas.width()) * canvas.height() * frames > kMaxPixels) {
        Fail(error, QStringLiteral("picture too large (%1 x %2, %3 frames): %4")
                        .arg(canvas.width())
                        .arg(canvas.height())
                        .arg(frames)
                        .arg(path));
        return nullptr;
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
        if (frame.width() > kMaxSide || frame.height() > kMaxSide || pixels > kMaxPixels ||
            picture->frameCount() >= kMaxFrames) {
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
