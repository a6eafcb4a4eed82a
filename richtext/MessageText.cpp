#include "MessageText.h"

#include "Big5.h"
#include "PictureMarkers.h"
#include "RtfReader.h"
#include "RtfWriter.h"

#include <QList>
#include <QString>

namespace chat {

namespace {

void AppendUtf8(char32_t codePoint, std::string& out) {
    const QByteArray utf8 = QString::fromUcs4(&codePoint, 1).toUtf8();
    out.append(utf8.constData(), std::size_t(utf8.size()));
}

}  // namespace

std::string BodyFromPlainText(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const rtf::CharFormat plain;
    rtf::RtfWriter writer;
    std::string bytes;
    for (const char32_t c : text.toUcs4()) {
        if (c == '\n') {
            writer.ParagraphBreak();
        } else if (c == '\t') {
            writer.Tab(plain);
        } else if (c != '\r') {
            bytes.clear();
            if (big5::EncodeChar(c, bytes))
                writer.Text(bytes, plain);
            else
                writer.Unicode(c, plain);
        }
    }
    return writer.Finish();
}

MessageText ReadMessageBody(std::string_view body) {
    // The reader is fed the text between markers and told where each picture stood.
    rtf::DocumentBuilder builder;
    rtf::RtfReader reader(builder);
    for (const MarkerPiece& piece : SplitAtMarkers(body)) {
        reader.Feed(piece.text);
        if (piece.picture && !reader.InsertPicture(*piece.picture))
            reader.Feed(Marker(*piece.picture));  // where no picture can stand
    }
    reader.Finish();
    const rtf::Document document = builder.Take();

    MessageText message;
    std::string big5;  // Big5 text waits here so a character is never cut between runs
    const auto flush = [&] {
        message.utf8Text += big5::ToUtf8(big5);
        big5.clear();
    };
    for (std::size_t p = 0; p < document.paragraphs.size(); ++p) {
        if (p > 0)
            big5.push_back('\n');
        for (const rtf::Run& run : document.paragraphs[p]) {
            switch (run.kind) {
            case rtf::Run::Kind::Text:
                big5 += run.text;
                break;
            case rtf::Run::Kind::Unicode:
                flush();
                AppendUtf8(run.codePoint, message.utf8Text);
                break;
            case rtf::Run::Kind::Picture:
                message.pictures.push_back(run.text);
                break;
            case rtf::Run::Kind::Tab:
                big5.push_back('\t');
                break;
            case rtf::Run::Kind::LineBreak:
                big5.push_back('\n');
                break;
            }
        }
    }
    flush();
    return message;
}

}  // namespace chat
