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

// Collects what the reader reads straight into the message: the text of one message needs
// no document model, and building one (a run with its own string for every piece of text)
// was most of what reading a message cost the headless client.
//
// Big5 text waits here and is converted in one go. The reader never splits a character
// between runs, so a run that ends in a lead byte ends in a cut character: it is converted
// (to U+FFFD) before the next run comes, which could otherwise lend it a trail byte and
// garble what follows.
class PlainTextSink : public rtf::RtfSink {
public:
    // Starts a new message. `inlinePictures`: each picture goes into the text as "[name]"
    // instead of the list.
    void Start(MessageText& message, bool inlinePictures) {
        m_message = &message;
        m_inlinePictures = inlinePictures;
        m_big5.clear();
        m_leadOpen = false;
    }

    void Text(std::string_view big5, const rtf::CharFormat&) override { Add(big5); }
    void Unicode(char32_t codePoint, const rtf::CharFormat&) override {
        Flush();
        AppendUtf8(codePoint, m_message->utf8Text);
    }
    void Picture(std::string_view name, const rtf::CharFormat&) override {
        if (!m_inlinePictures) {
            m_message->pictures.emplace_back(name);
            return;
        }
        Flush();
        m_message->utf8Text += '[';
        m_message->utf8Text += name;
        m_message->utf8Text += ']';
    }
    void Tab(const rtf::CharFormat&) override { Add("\t"); }
    void LineBreak(const rtf::CharFormat&) override { Add("\n"); }
    void ParagraphBreak() override { Add("\n"); }

    void Flush() {
        if (!m_big5.empty()) {
            std::string utf8 = big5::ToUtf8(m_big5);
            std::string& text = m_message->utf8Text;
            if (text.empty())
                text = std::move(utf8);  // most messages: taken without a copy
            else
                text += utf8;
        }
        m_big5.clear();
        m_leadOpen = false;
    }

private:
    void Add(std::string_view bytes) {
        if (bytes.empty())
            return;
        if (m_leadOpen)
            Flush();
        m_big5 += bytes;
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            m_leadOpen = !m_leadOpen && b >= 0x81 && b <= 0xfe;
        }
    }

    MessageText* m_message = nullptr;
    bool m_inlinePictures = false;
    std::string m_big5;
    bool m_leadOpen = false;
};

MessageText Read(std::string_view body, bool inlinePictures) {
    // One reader and one text buffer for all messages of a thread, which keep what they
    // allocated: a burst of messages then reads without allocating for each.
    struct Reading {
        PlainTextSink sink;
        rtf::RtfReader reader{sink};
    };
    thread_local Reading reading;
    MessageText message;
    PlainTextSink& sink = reading.sink;
    rtf::RtfReader& reader = reading.reader;
    sink.Start(message, inlinePictures);
    reader.Reset();
    // The reader is fed the text between markers and told where each picture stood.
    for (const MarkerPiece& piece : SplitAtMarkers(body)) {
        reader.Feed(piece.text);
        if (piece.picture && !reader.InsertPicture(*piece.picture))
            reader.Feed(Marker(*piece.picture));  // where no picture can stand
    }
    reader.Finish();
    sink.Flush();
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
