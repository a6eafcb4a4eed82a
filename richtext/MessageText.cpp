#include "MessageText.h"

#include "Big5.h"
#include "PictureMarkers.h"
#include "RtfReader.h"
#include "RtfWriter.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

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

// The bodies one client sends all begin with the same header (font table, colour table,
// paragraph settings): 24 of the 30 control words of a short message. The reader's
// state at the end of a header is kept for the few headers seen most recently, and a body
// that begins with one of them is read from there on. Reading a document in two pieces
// gives what reading it at once gives, and nothing of a header reaches the sink, so the
// result is the same as reading the whole body.
class HeaderCache {
public:
    HeaderCache() {
        m_entries.reserve(kEntries);
        m_seen.fill(0);
    }

    // Puts `reader` (just reset) where it would be after the header that `text` begins with,
    // if one is known, and returns the header's length; 0 otherwise.
    std::size_t Resume(rtf::RtfReader& reader, std::string_view text) {
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            Entry& entry = m_entries[i];
            if (entry.usable && text.starts_with(entry.header)) {
                reader.CopyStateFrom(entry.state);
                if (i > 0)
                    std::swap(m_entries[i], m_entries[i - 1]);  // the busy ones in front
                return m_entries[i > 0 ? i - 1 : 0].header.size();
            }
        }
        return 0;
    }

    // After a body whose header was not known: `header` is its beginning up to where its
    // text began. Kept when it was seen before, so that a stream of bodies that are all
    // different costs a hash each, not a second reading of each header.
    void Learn(std::string_view header) {
        if (header.size() < kMinHeader || header.size() > kMaxHeader)
            return;
        const std::size_t hash = std::hash<std::string_view>{}(header) | 1;
        std::size_t* const seen = std::find(m_seen.begin(), m_seen.end(), hash);
        if (seen == m_seen.end()) {
            m_seen[m_nextSeen] = hash;
            m_nextSeen = (m_nextSeen + 1) % m_seen.size();
            return;
        }
        *seen = 0;
        if (m_entries.size() < kEntries)
            m_entries.emplace_back(m_counter);
        Entry& entry = m_entries.back();  // the least busy one gives way
        m_counter.calls = 0;
        entry.state.Reset();
        entry.state.Feed(header);
        // Something of it reported as text after all: never resumed from.
        entry.usable = m_counter.calls == 0;
        entry.header.assign(header);
    }

private:
    static constexpr std::size_t kEntries = 8;
    static constexpr std::size_t kMinHeader = 16;
    // A client's header is a few hundred bytes (a long colour table a few thousand): a
    // longer one is read each time rather than kept, so what the cache holds stays small.
    static constexpr std::size_t kMaxHeader = 8192;

    // Counts what a header would report; anything makes it unfit to resume from.
    struct Counter : rtf::RtfSink {
        void Text(std::string_view, const rtf::CharFormat&) override { ++calls; }
        void Unicode(char32_t, const rtf::CharFormat&) override { ++calls; }
        void Picture(std::string_view, const rtf::CharFormat&) override { ++calls; }
        void Tab(const rtf::CharFormat&) override { ++calls; }
        void LineBreak(const rtf::CharFormat&) override { ++calls; }
        void ParagraphBreak() override { ++calls; }
        int calls = 0;
    };
    struct Entry {
        explicit Entry(Counter& counter) : state(counter) {}
        std::string header;
        rtf::RtfReader state;
        bool usable = false;
    };

    Counter m_counter;
    std::vector<Entry> m_entries;
    std::array<std::size_t, 16> m_seen;  // hashes of headers read once, 0 for none
    std::size_t m_nextSeen = 0;
};

MessageText Read(std::string_view body, bool inlinePictures) {
    // One reader and one text buffer for all messages of a thread, which keep what they
    // allocated: a burst of messages then reads without allocating for each.
    struct Reading {
        PlainTextSink sink;
        rtf::RtfReader reader{sink};
        HeaderCache headers;
        std::vector<MarkerPiece> pieces;
    };
    thread_local Reading reading;
    MessageText message;
    PlainTextSink& sink = reading.sink;
    rtf::RtfReader& reader = reading.reader;
    sink.Start(message, inlinePictures);
    reader.Reset();
    // The reader is fed the text between markers and told where each picture stood.
    std::vector<MarkerPiece>& pieces = reading.pieces;
    SplitAtMarkers(body, pieces);
    const std::string_view first = pieces.empty() ? std::string_view() : pieces.front().text;
    const std::size_t resumed = reading.headers.Resume(reader, first);
    for (const MarkerPiece& piece : pieces) {
        reader.Feed(&piece == &pieces.front() ? piece.text.substr(resumed) : piece.text);
        if (piece.picture && !reader.InsertPicture(*piece.picture))
            reader.Feed(Marker(*piece.picture));  // where no picture can stand
    }
    if (resumed == 0 && reader.contentStart() <= first.size())
        reading.headers.Learn(first.substr(0, reader.contentStart()));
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
