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

namespace {

// `inlinePictures`: each picture goes into the text as "[name]" instead of the list.
MessageText Read(std::string_view body, bool inlinePictures) {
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
    // Big5 text waits here and is converted in one go. The reader never splits a character
    // between runs, so a run that ends in a lead byte ends in a cut character: it is
    // converted (to U+FFFD) before the next run comes, which could otherwise lend it a
    // trail byte and garble what follows.
    std::string big5;
    bool leadOpen = false;
    const auto flush = [&] {
        message.utf8Text += big5::ToUtf8(big5);
        big5.clear();
        leadOpen = false;
    };
    const auto add = [&](std::string_view bytes) {
        if (leadOpen)
            flush();
        big5 += bytes;
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            leadOpen = !leadOpen && b >= 0x81 && b <= 0xfe;
        }
    };
    for (std::size_t p = 0; p < document.paragraphs.size(); ++p) {
        if (p > 0)
            add("\n");
        for (const rtf::Run& run : document.paragraphs[p]) {
            switch (run.kind) {
            case rtf::Run::Kind::Text:
                add(run.text);
                break;
            case rtf::Run::Kind::Unicode:
                flush();
                AppendUtf8(run.codePoint, message.utf8Text);
                break;
            case rtf::Run::Kind::Picture:
                if (inlinePictures) {
                    flush();
                    message.utf8Text += "[" + run.text + "]";
                } else {
                    message.pictures.push_back(run.text);
                }
                break;
            case rtf::Run::Kind::Tab:
                add("\t");
                break;
            case rtf::Run::Kind::LineBreak:
                add("\n");
                break;
            }
        }
    }
    flush();
    return message;
}

}  // namespace

MessageText ReadMessageBody(std::string_view body) {
    return Read(body, false);
}

std::string PlainTextLine(std::string_view body) {
    std::string line = Read(body, true).utf8Text;
    // One message, one line: a line break or a control character inside would let a
    // message fake the start of another.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

}  // namespace chat
