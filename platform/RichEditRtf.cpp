#include "RichEditRtf.h"

#include "Big5.h"
#include "PictureStore.h"
#include "RichEditPictures.h"
#include "RtfWriter.h"

#include <QTextBlock>
#include <QTextDocument>
// The document's own insert functions, which take format indexes and no cursor (see the
// sink's class comment). The header belongs to the exact Qt version the build uses.
#include <QtGui/private/qtextdocument_p.h>

#include <optional>

namespace chat {

namespace {

// Qt's line breaking takes time that grows far faster than the length of a word: a run
// of a few hundred thousand letters without a space takes minutes to lay out. Such a
// run gets an invisible break opportunity (U+200B) after every kLongestWord characters.
// Ideographs and blanks are break opportunities already and start the count anew.
constexpr int kLongestWord = 256;

}  // namespace

RichEditRtfSink::RichEditRtfSink(QTextDocument& document, int position, PictureStore& store)
    : m_document(document), m_store(store) {
    SetPosition(position);
}

void RichEditRtfSink::SetPosition(int position) {
    m_position = position;
    m_blockLength = position - m_document.findBlock(position).position();
}

void RichEditRtfSink::MoveToEnd() {
    SetPosition(m_document.characterCount() - 1);  // in front of the final paragraph mark
}

// One pass over the characters, writing straight into the run: characters that the document
// takes for paragraph or frame marks or for objects are replaced; over-long
// words get break opportunities; paragraphs longer than m_maxBlockLength are split. `word` is
// the length of the word in progress, carried from one piece of text to the next.
void RichEditRtfSink::AppendShown(QString& run, QStringView text, bool sanitize, int& word) {
    const qsizetype old = run.size();
    // Room for the most that can come out: a break opportunity at most every kLongestWord
    // characters, a split at most every m_maxBlockLength characters.
    const qsizetype shown = text.size() + text.size() / kLongestWord + 1;
    const qsizetype splits = m_maxBlockLength > 0 ? shown / m_maxBlockLength + 1 : 0;
    run.resize(old + shown + splits);
    QChar* out = run.data() + old;
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (sanitize) {
            if (u == u'\n' || u == u'\r' || u == 0x2029)
                ch = u' ';
            else if (u == 0xfffc || u == 0xfdd0 || u == 0xfdd1)
                ch = QChar(0xfffd);
            if (ch == u' ' || u == u'\t' || (u >= 0x2e80 && !ch.isSurrogate())) {
                word = 0;
            } else if (!ch.isLowSurrogate() && ++word > kLongestWord) {
                *out++ = QChar(0x200b);
                word = 1;
                CountShown(out, false);
            }
        }
        CountShown(out, ch.isLowSurrogate());
        *out++ = ch;
    }
    run.truncate(out - run.data());
}

// Counts one more character of the paragraph at the cursor, which goes at `out`; starts a
// new paragraph first when this one is full (never between the halves of a surrogate pair).
void RichEditRtfSink::CountShown(QChar*& out, bool lowSurrogate) {
    if (m_maxBlockLength > 0 && m_blockLength >= m_maxBlockLength && !lowSurrogate) {
        *out++ = QChar(QChar::ParagraphSeparator);
        m_blockLength = 0;
    }
    ++m_blockLength;
}

RichEditRtfSink::Op RichEditRtfSink::MakeOp(Kind kind, int format) {
    Op op;
    op.kind = kind;
    op.format = format;
    return op;
}

int RichEditRtfSink::FormatIndex(const rtf::CharFormat& format) {
    for (std::size_t i = 0; i < m_formats.size(); ++i)
        if (m_formats[i].rtf == format)
            return int(i);
    m_formats.push_back({format, ToQtFormat(format)});
    return int(m_formats.size() - 1);
}

int RichEditRtfSink::DocumentFormat(int format) {
    Format& f = m_formats[std::size_t(format)];
    if (f.index < 0)
        f.index = QTextDocumentPrivate::get(&m_document)->formatCollection()->indexForFormat(f.qt);
    return f.index;
}

void RichEditRtfSink::InsertText(QStringView text, int formatIndex) {
    if (text.isEmpty())
        return;
    QTextDocumentPrivate::get(&m_document)
        ->insert(m_position, QString::fromRawData(text.data(), text.size()), formatIndex);
    m_position += int(text.size());
}

void RichEditRtfSink::InsertBlock(int charFormatIndex) {
    QTextDocumentPrivate::get(&m_document)->insertBlock(m_position, m_blockFormat, charFormatIndex);
    ++m_position;
}

// Text with paragraph separators: each starts a paragraph whose mark has the text's format.
void RichEditRtfSink::InsertRun(const QString& run, int format) {
    const int index = DocumentFormat(format);
    const QStringView all(run);
    qsizetype start = 0;
    for (qsizetype i = all.indexOf(QChar::ParagraphSeparator); i >= 0;
         i = all.indexOf(QChar::ParagraphSeparator, start)) {
        InsertText(all.mid(start, i - start), index);
        InsertBlock(index);
        start = i + 1;
    }
    InsertText(all.mid(start), index);
}

// The format a paragraph started with no text of its own gets for its mark: the format of
// the character in front of the position (of the one after it at the start of a paragraph
// that has text), without its object properties, as a text cursor there would type.
int RichEditRtfSink::CharFormatAtPosition() const {
    QTextDocumentPrivate* d = QTextDocumentPrivate::get(&m_document);
    const QTextBlock block = m_document.findBlock(m_position);
    const int at =
        m_position == block.position() && block.length() > 1 ? m_position : m_position - 1;
    const int raw = at < 0 ? m_document.begin().charFormatIndex() : d->find(at)->format;
    QTextCharFormat format = d->formatCollection()->charFormat(raw);
    format.clearProperty(QTextFormat::ObjectIndex);
    format.clearProperty(QTextFormat::ObjectType);
    return d->formatCollection()->indexForFormat(format);
}

void RichEditRtfSink::Text(std::string_view big5, const rtf::CharFormat& format) {
    const std::size_t before = m_bytes.size();
    if (big5.find('\0') == std::string_view::npos) {
        m_bytes.append(big5);
    } else {
        for (const char ch : big5)
            if (ch != '\0')  // NUL separates the runs of a batch
                m_bytes.push_back(ch);
    }
    if (m_bytes.size() == before)
        return;
    m_bytes.push_back('\0');
    m_ops.push_back(MakeOp(Kind::Text, FormatIndex(format)));
}

void RichEditRtfSink::Unicode(char32_t codePoint, const rtf::CharFormat& format) {
    Op op = MakeOp(Kind::Unicode, FormatIndex(format));
    op.codePoint = codePoint;
    m_ops.push_back(op);
}

void RichEditRtfSink::Picture(std::string_view name, const rtf::CharFormat& format) {
    Op op = MakeOp(Kind::Picture, FormatIndex(format));
    op.name = std::string(name);
    if (m_override) {
        op.picture = m_overridePicture;
        op.overridden = true;
        m_override = false;
    }
    m_ops.push_back(std::move(op));
}

void RichEditRtfSink::Tab(const rtf::CharFormat& format) {
    m_ops.push_back(MakeOp(Kind::Tab, FormatIndex(format)));
}

void RichEditRtfSink::LineBreak(const rtf::CharFormat& format) {
    m_ops.push_back(MakeOp(Kind::Line, FormatIndex(format)));
}

void RichEditRtfSink::ParagraphBreak() {
    m_ops.push_back(MakeOp(Kind::Paragraph, 0));
}

void RichEditRtfSink::OverrideNextPicture(const chat::Picture* picture) {
    m_override = true;
    m_overridePicture = picture;
}

void RichEditRtfSink::Flush() {
    if (m_ops.empty())
        return;
    // One conversion for all runs: the NUL after each run decodes to a NUL of its own (a
    // lone lead byte before it becomes U+FFFD), which splits the result again.
    const QString decoded = m_bytes.empty() ? QString() : big5::ToQString(m_bytes);
    qsizetype next = 0;
    QTextDocumentPrivate* document = QTextDocumentPrivate::get(&m_document);
    // One edit: the layout of a shown document hears of the change once.
    document->beginEditBlock();
    // Format indexes are looked up again for each batch: clearing the document (clear(),
    // setPlainText()) between two appends empties its format collection.
    for (Format& format : m_formats)
        format.index = -1;
    // New paragraphs take the format of the one they are split from.
    m_blockFormat = document->formatCollection()->indexForFormat(
        m_document.findBlock(m_position).blockFormat());

    // Neighbouring text of one format is prepared as one run, paragraph breaks, tabs and line
    // breaks included, and inserted a paragraph at a time: every insertion and every format
    // switch costs QTextDocument far more than the characters do.
    QString& run = m_run;
    run.resize(0);  // keeps its capacity
    int runFormat = -1;
    int word = 0;
    auto flushRun = [&] {
        if (!run.isEmpty())
            InsertRun(run, runFormat);
        run.resize(0);
    };
    auto startRun = [&](int format) {
        if (format != runFormat) {
            flushRun();
            runFormat = format;
        }
    };
    for (const Op& op : m_ops) {
        switch (op.kind) {
        case Kind::Text: {
            qsizetype end = decoded.indexOf(QChar(0), next);
            if (end < 0)
                end = decoded.size();
            startRun(op.format);
            AppendShown(run, QStringView(decoded).mid(next, end - next), true, word);
            next = end + 1;
            break;
        }
        case Kind::Unicode: {
            const char32_t cp = op.codePoint;
            startRun(op.format);
            AppendShown(run, QString::fromUcs4(&cp, 1), true, word);
            break;
        }
        case Kind::Picture: {
            flushRun();
            const chat::Picture* picture = op.overridden ? op.picture : m_store.Find(op.name);
            if (m_maxBlockLength > 0 && m_blockLength >= m_maxBlockLength) {
                InsertBlock(CharFormatAtPosition());
                m_blockLength = 0;
            }
            ++m_blockLength;
            InsertText(QStringView(u"\ufffc"),
                       document->formatCollection()->indexForFormat(
                           PictureFormat(op.name, picture, m_formats[std::size_t(op.format)].rtf)));
            if (picture && pictureShown)
                pictureShown(picture);
            break;
        }
        case Kind::Tab:
        case Kind::Line: {
            word = 0;
            startRun(op.format);
            const QChar ch = op.kind == Kind::Tab ? QChar(u'\t') : QChar(QChar::LineSeparator);
            AppendShown(run, QStringView(&ch, 1), false, word);
            break;
        }
        case Kind::Paragraph:
            word = 0;
            if (runFormat >= 0) {
                run += QChar::ParagraphSeparator;
            } else {
                InsertBlock(CharFormatAtPosition());
            }
            m_blockLength = 0;
            break;
        }
    }
    flushRun();
    document->endEditBlock();
    m_ops.clear();
    m_bytes.clear();
}

namespace {

// The text pieces of a document range, one after the other in one string, each followed by a
// NUL (which no piece holds), so that all of them convert to Big5 in one encoder run.
struct Pieces {
    QString joined;
    std::vector<std::pair<qsizetype, qsizetype>> ranges;  // start and length in `joined`

    // A piece's Big5 bytes: a range of one of `encoded`, or none when some character of the
    // piece has no Big5 form.
    struct Encoded {
        int buffer = -1;
        std::size_t start = 0, length = 0;
    };
    std::vector<std::string> encoded;
    std::vector<Encoded> bytes;

    void Encode() {
        bytes.assign(ranges.size(), {});
        Encode(0, ranges.size());
    }
    std::optional<std::string_view> Bytes(std::size_t piece) const {
        const Encoded& e = bytes[piece];
        if (e.buffer < 0)
            return std::nullopt;
        return std::string_view(encoded[std::size_t(e.buffer)]).substr(e.start, e.length);
    }

private:
    // Converts pieces [lo, hi) at once; only when some character has no Big5 form, halves
    // until the pieces that hold one are found.
    void Encode(std::size_t lo, std::size_t hi) {
        if (lo >= hi)
            return;
        const qsizetype from = ranges[lo].first;
        const qsizetype to = ranges[hi - 1].first + ranges[hi - 1].second + 1;  // its NUL
        std::string out;
        const bool all = from == 0 && to == joined.size();
        if (big5::FromQString(all ? joined : joined.mid(from, to - from), out)) {
            const int buffer = int(encoded.size());
            std::size_t start = 0;
            for (std::size_t i = lo; i < hi; ++i) {
                const std::size_t end = out.find('\0', start);
                bytes[i] = {buffer, start, end - start};
                start = end + 1;
            }
            encoded.push_back(std::move(out));
            return;
        }
        if (hi - lo == 1)
            return;
        const std::size_t mid = lo + (hi - lo) / 2;
        Encode(lo, mid);
        Encode(mid, hi);
    }
};

struct WriteOp {
    enum class Kind : std::uint8_t { Text, Picture, Tab, Line, Paragraph };
    Kind kind;
    int format = -1;        // index into the formats of WriteDocumentRtf
    std::size_t piece = 0;  // Text
};

// Splits the text of one format into pieces between tabs and line breaks; drops NULs,
// picture and paragraph marks.
void AddText(QStringView text, int format, std::vector<WriteOp>& ops, Pieces& pieces) {
    bool open = false;
    const auto append = [&](QStringView part) {
        if (part.isEmpty())
            return;
        if (!open) {
            pieces.ranges.emplace_back(pieces.joined.size(), 0);
            open = true;
        }
        pieces.joined.append(part);
    };
    const auto close = [&] {
        if (!open)
            return;
        auto& range = pieces.ranges.back();
        range.second = pieces.joined.size() - range.first;
        pieces.joined.append(QChar(0));
        ops.push_back({WriteOp::Kind::Text, format, pieces.ranges.size() - 1});
        open = false;
    };
    qsizetype begin = 0;  // of the characters not yet taken
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u > u'\t' && u != QChar::ObjectReplacementCharacter && u != QChar::LineSeparator &&
            u != QChar::ParagraphSeparator)
            continue;
        if (u == u'\t' || u == QChar::LineSeparator) {
            append(text.mid(begin, i - begin));
            close();
            ops.push_back({u == u'\t' ? WriteOp::Kind::Tab : WriteOp::Kind::Line, format});
            begin = i + 1;
        } else if (u == 0 || u == QChar::ObjectReplacementCharacter ||
                   u == QChar::ParagraphSeparator) {
            append(text.mid(begin, i - begin));
            begin = i + 1;
        }
    }
    append(text.mid(begin));
    close();
}

void WriteUnencodable(QStringView text, const rtf::CharFormat& format, rtf::RtfWriter& writer) {
    std::string run;
    for (const char32_t cp : text.toUcs4()) {
        if (big5::EncodeChar(cp, run))
            continue;
        writer.Text(run, format);
        run.clear();
        writer.Unicode(cp, format);
    }
    writer.Text(run, format);
}

// What a character format of the document means for the writer, worked out once per format
// (a transcript has a handful, used by thousands of fragments).
struct FragmentFormat {
    rtf::CharFormat format;
    bool image = false;
    std::string pictureName;
};

}  // namespace

std::string WriteDocumentRtf(const QTextDocument& document, int from, int to) {
    const int last = document.characterCount() - 1;  // behind the final paragraph
    if (to < 0 || to > last)
        to = last;
    from = std::clamp(from, 0, to);

    // All text at once, each character at its document position: a fragment's text is then
    // a view, not a copy. Positions are counted along the way, since asking a block or a
    // fragment for its position walks the document's tree each time.
    const QString text = document.toRawText();
    std::vector<FragmentFormat> formats;
    std::vector<int> formatOfIndex;  // document format index -> index into `formats`
    std::vector<WriteOp> ops;
    Pieces pieces;
    pieces.joined.reserve(text.size() + text.size() / 8);

    QTextBlock block = document.findBlock(from);
    for (int blockStart = block.isValid() ? block.position() : 0;
         block.isValid() && blockStart <= to; blockStart += block.length(), block = block.next()) {
        if (blockStart > from)
            ops.push_back({WriteOp::Kind::Paragraph});
        int position = blockStart;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int fragmentStart = position;
            position += fragment.length();
            const int start = std::max(fragmentStart, from);
            const int end = std::min(position, to);
            if (start >= end)
                continue;
            const int index = fragment.charFormatIndex();
            if (index >= int(formatOfIndex.size()))
                formatOfIndex.resize(std::size_t(index) + 1, -1);
            int& format = formatOfIndex[std::size_t(index)];
            if (format < 0) {
                const QTextCharFormat qf = fragment.charFormat();
                format = int(formats.size());
                formats.push_back({FromQtFormat(qf), qf.isImageFormat(), PictureName(qf)});
            }
            const QStringView part = QStringView(text).mid(start, end - start);
            if (!formats[std::size_t(format)].image) {
                AddText(part, format, ops, pieces);
                continue;
            }
            qsizetype begin = 0;
            for (qsizetype i = 0; i <= part.size(); ++i) {
                if (i < part.size() && part[i] != QChar::ObjectReplacementCharacter)
                    continue;
                AddText(part.mid(begin, i - begin), format, ops, pieces);
                if (i < part.size())
                    ops.push_back({WriteOp::Kind::Picture, format});
                begin = i + 1;
            }
        }
    }

    pieces.Encode();

    rtf::RtfWriter writer;
    for (const WriteOp& op : ops) {
        const rtf::CharFormat& format =
            op.format < 0 ? rtf::CharFormat{} : formats[std::size_t(op.format)].format;
        switch (op.kind) {
        case WriteOp::Kind::Text:
            if (const auto bytes = pieces.Bytes(op.piece))
                writer.Text(*bytes, format);
            else
                WriteUnencodable(
                    QStringView(pieces.joined)
                        .mid(pieces.ranges[op.piece].first, pieces.ranges[op.piece].second),
                    format, writer);
            break;
        case WriteOp::Kind::Picture:
            writer.Picture(formats[std::size_t(op.format)].pictureName, format);
            break;
        case WriteOp::Kind::Tab:
            writer.Tab(format);
            break;
        case WriteOp::Kind::Line:
            writer.LineBreak(format);
            break;
        case WriteOp::Kind::Paragraph:
            writer.ParagraphBreak();
            break;
        }
    }
    return writer.Finish();
}

}  // namespace chat
