/*
 * Converts character formats between the RTF reader/writer and Qt, builds the image format of each
 * picture object, and draws those objects from a PictureStore. PictureFormat writes the size into
 * the format itself and flags a picture that was not found with kPlaceholderProperty.
 * intrinsicSize and drawObject read that format back and look the picture up by name only when the
 * format leaves it open. A flagged object keeps drawing as a placeholder even if the store later
 * finds its name.
 */
#include "RichEditPictures.h"

#include "PictureStore.h"

#include <QPainter>

namespace chat {

QTextCharFormat ToQtFormat(const rtf::CharFormat& format) {
    QTextCharFormat out;
    if (format.bold)
        out.setFontWeight(QFont::Bold);
    if (format.italic)
        out.setFontItalic(true);
    if (format.underline)
        out.setFontUnderline(true);
    if (format.color)
        out.setForeground(
            QColor(rtf::Red(*format.color), rtf::Green(*format.color), rtf::Blue(*format.color)));
    return out;
}

rtf::CharFormat FromQtFormat(const QTextCharFormat& format) {
    rtf::CharFormat out;
    // Any weight heavier than Medium reads back as bold, DemiBold included, not only the Bold that
    // ToQtFormat sets.
    out.bold = format.fontWeight() > QFont::Medium;
    out.italic = format.fontItalic();
    out.underline = format.fontUnderline();
    // An unset or NoBrush foreground leaves color empty, so a round trip keeps the automatic
    // colour instead of turning it black.
    if (format.hasProperty(QTextFormat::ForegroundBrush) &&
        format.foreground().style() != Qt::NoBrush) {
        const QColor c = format.foreground().color();
        out.color = rtf::MakeRgb(c.red(), c.green(), c.blue());
    }
    return out;
}

QTextImageFormat PictureFormat(std::string_view name, const Picture* picture,
                               const rtf::CharFormat& format) {
    QTextImageFormat out;
    out.merge(ToQtFormat(format));
    out.setName(QString::fromLatin1(name.data(), qsizetype(name.size())));
    // A missing picture still takes up a kPlaceholderSide square, so the layout does not change
    // size when a placeholder is drawn.
    const QSize size = picture
                           ? picture->size()
                           : QSize(PictureStore::kPlaceholderSide, PictureStore::kPlaceholderSide);
    out.setWidth(size.width());
    out.setHeight(size.height());
    if (!picture)
        out.setProperty(kPlaceholderProperty, true);
    return out;
}

std::string PictureName(const QTextFormat& format) {
    if (!format.isImageFormat())
        return {};
    return format.toImageFormat().name().toStdString();
}

RichEditPictureHandler::RichEditPictureHandler(PictureStore& store, QObject* parent)
    : QObject(parent), m_store(store) {}

QSizeF RichEditPictureHandler::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
    const QTextImageFormat image = format.toImageFormat();
    // A size stored by PictureFormat wins, so the store is only asked about formats without a
    // positive width and height.
    if (image.width() > 0 && image.height() > 0)
        return QSizeF(image.width(), image.height());
    const Picture* picture = m_store.Find(PictureName(format));
    if (picture && !format.boolProperty(kPlaceholderProperty))
        return picture->size();
    return QSizeF(PictureStore::kPlaceholderSide, PictureStore::kPlaceholderSide);
}

void RichEditPictureHandler::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                        const QTextFormat& format) {
    const Picture* picture =
        format.boolProperty(kPlaceholderProperty) ? nullptr : m_store.Find(PictureName(format));
    // An animated picture draws its current frame, so each repaint shows the frame the picture is
    // on at that moment.
    painter->drawPixmap(rect.toRect(), picture ? picture->currentFrame() : m_store.placeholder());
}

}  // namespace chat
