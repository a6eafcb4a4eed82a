#include "Big5.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace chat::big5 {

namespace {
// ICU's name for code page 950 (Big5 with Microsoft's extensions).
constexpr const char* kCodec = "windows-950";

// Opening the ICU converter costs far more than decoding one message: each thread keeps one
// decoder and resets it for every conversion. (Encoders are made afresh: they are used only
// for what the user sends, and a reset ICU encoder can report a failed character one call
// late.)
QStringDecoder& Decoder() {
    thread_local QStringDecoder decoder(kCodec);
    decoder.resetState();
    return decoder;
}
}  // namespace

QString ToQString(std::string_view bytes) {
    QStringDecoder& decoder = Decoder();
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    // The decoder keeps a lead byte at the end for a trail byte that never comes, and
    // would drop it. A zero byte cannot be a trail byte: it turns such a cut character
    // into U+FFFD, and is taken off again.
    text += decoder.decode(QByteArrayView("", 1));
    text.chop(1);
    return text;
}

bool FromQString(const QString& text, std::string& out) {
    QStringEncoder encoder(kCodec);
    const QByteArray bytes = encoder.encode(text);
    out.assign(bytes.constData(), std::size_t(bytes.size()));
    return !encoder.hasError();
}

bool EncodeChar(char32_t codePoint, std::string& out) {
    const QString one = QString::fromUcs4(&codePoint, 1);
    QStringEncoder encoder(kCodec);
    const QByteArray bytes = encoder.encode(one);
    if (encoder.hasError() || bytes.isEmpty())
        return false;
    out.append(bytes.constData(), std::size_t(bytes.size()));
    return true;
}

std::string ToUtf8(std::string_view bytes) {
    // ASCII is the same in both (names and many chat lines are nothing else).
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
        return std::string(bytes);
    const QByteArray utf8 = ToQString(bytes).toUtf8();
    return std::string(utf8.constData(), std::size_t(utf8.size()));
}

bool FromUtf8(std::string_view utf8, std::string& out) {
    return FromQString(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), out);
}

}  // namespace chat::big5
