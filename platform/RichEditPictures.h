#pragma once
// Picture objects inside a rich edit control's QTextDocument. A picture is one object
// character with a QTextImageFormat whose name() is the picture's file name, so every copy
// of it keeps its own name wherever it is moved, copied or pasted; a placeholder (a picture
// that could not be loaded) carries kPlaceholderProperty as well.

#include "RtfDocument.h"

#include <QObject>
#include <QTextImageFormat>
#include <QTextObjectInterface>

#include <string>
#include <string_view>

namespace chat {

class Picture;
class PictureStore;

constexpr int kPlaceholderProperty = QTextFormat::UserProperty + 1;

// Character format of the reader and writer <-> Qt. A format without a foreground brush is
// the automatic colour; only bold, italic, underline and the foreground are looked at.
QTextCharFormat ToQtFormat(const rtf::CharFormat& format);
rtf::CharFormat FromQtFormat(const QTextCharFormat& format);

// The format of one picture object: `picture` is drawn, or a placeholder when it is null.
QTextImageFormat PictureFormat(std::string_view name, const Picture* picture,
                               const rtf::CharFormat& format);
// The picture name of an object format, empty when it is none of ours.
std::string PictureName(const QTextFormat& format);

// Draws the picture objects of one document from a PictureStore, the current frame of
// animated ones; registered with the document layout for QTextFormat::ImageObject.
class RichEditPictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    RichEditPictureHandler(PictureStore& store, QObject* parent);
    QSizeF intrinsicSize(QTextDocument* doc, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int position,
                    const QTextFormat& format) override;

private:
    PictureStore& m_store;
};

}  // namespace chat
