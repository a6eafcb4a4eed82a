#include "RichEditRtf.h"

#include "Big5.h"
#include "PictureStore.h"
#include "RichEditPictures.h"
#include "RtfWriter.h"

#include <QTextBlock>
#include <QTextDocument>

#include <optional>

namespace chat {

namespace {

// Qt's line breaking takes time that grows far faster than the length of a word: a run
// of a few hundred thousand letters without a space takes minutes to lay out. Such a
// run gets an invisible break opportunity (U+200B) after every kLongestWord characters.
// Ideographs and blanks are break opportunities already and start the count anew.
constexpr int kLongestWord = 256;

// Characters that QTextCursor::insertText would turn into block breaks or objects are
// replaced; over-long words get break opportunities. `word` is the length of the word
// in progress, carried from one piece of text to the next.
QString Sanitized(const QString& text, int& word) {
    QString out;
    out.reserve(text.size() + text.size() / kLongestWord);
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'\n' || u == u'\r' || u == 0x2029)
            ch = u' ';
        else if (u == 0xfffc)
            ch = QChar(0xfffd);
        if (ch == u' ' || u == u'\t' || (u >= 0x2e80 && !ch.isSurrogate())) {
            word = 0;
        } else if (!ch.isLowSurrogate() && ++word > kLongestWord) {
            out += QChar(0x200b);
            word = 1;
        }
        out += ch;
    }
    return out;
}

}  // namespace

RichEditRtfSink::RichEditRtfSink(const QTextCursor& cursor, PictureStore& store)
    : m_cursor(cursor), m_store(store), m_blockLength(cursor.positionInBlock()) {}

void RichEditRtfSink::InsertText(const QString& text, const QTextCharFormat& format) {
    if (m_maxBlockLength <= 0) {
        m_cursor.insertText(text, format);
        return;
    }
    QString split;
    qsizetype copied = 0;  // text[0, copied) is in `split`
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == QChar::ParagraphSeparator) {
            m_blockLength = 0;
            continue;
        }
        // Never between the two halves of a surrogate pair.
        if (m_blockLength >= m_maxBlockLength && !QChar::isLowSurrogate(u)) {
            split.append(QStringView(text).mid(copied, i - copied));
            split.append(QChar(QChar::ParagraphSeparator));
            copied = i;
            m_blockLength = 0;
        }
        ++m_blockLength;
    }
    if (copied == 0) {
        m_cursor.insertText(text, format);
        return;
    }
    split.append(QStringView(text).mid(copied));
    m_cursor.insertText(split, format);
}

RichEditRtfSink::Op RichEditRtfSink::MakeOp(Kind kind, int format) {
    Op op;
    op.kind = kind;
    op.format = format;
    return op;
}

int RichEditRtfSink::FormatIndex(const rtf::CharFormat& format) {
    for (std::size_t i = 0; i < m_formats.size(); ++i)
        if (m_formats[i].first == format)
            return int(i);
    m_formats.emplace_back(format, ToQtFormat(format));
    return int(m_formats.size() - 1);
}

void RichEditRtfSink::Text(std::string_view big5, const rtf::CharFormat& format) {
    const std::size_t before = m_bytes.size();
    for (const char ch : big5)
        if (ch != '\0')  // NUL separates the runs of a batch
            m_bytes.push_back(ch);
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

    // Neighbouring text of one format goes in with one insertText, paragraph breaks, tabs and
    // line breaks included: every call and every format switch costs QTextDocument far more
    // than the characters do.
    QString run;
    int runFormat = -1;
    int word = 0;
    auto flushRun = [&] {
        if (!run.isEmpty())
            InsertText(run, m_formats[std::size_t(runFormat)].second);
        run.clear();
    };
    auto addToRun = [&](int format, const QString& text) {
        if (format != runFormat) {
            flushRun();
            runFormat = format;
        }
        run += text;
    };
    for (const Op& op : m_ops) {
        switch (op.kind) {
        case Kind::Text: {
            qsizetype end = decoded.indexOf(QChar(0), next);
            if (end < 0)
                end = decoded.size();
            addToRun(op.format, Sanitized(decoded.mid(next, end - next), word));
            next = end + 1;
            break;
        }
        case Kind::Unicode: {
            const char32_t cp = op.codePoint;
            addToRun(op.format, Sanitized(QString::fromUcs4(&cp, 1), word));
            break;
        }
        case Kind::Picture: {
            flushRun();
            const chat::Picture* picture = op.overridden ? op.picture : m_store.Find(op.name);
            if (m_maxBlockLength > 0 && m_blockLength >= m_maxBlockLength) {
                m_cursor.insertBlock();
                m_blockLength = 0;
            }
            ++m_blockLength;
            m_cursor.insertImage(
                PictureFormat(op.name, picture, m_formats[std::size_t(op.format)].first));
            if (picture && pictureShown)
                pictureShown(picture);
            break;
        }
        case Kind::Tab:
            word = 0;
            addToRun(op.format, QStringLiteral("\t"));
            break;
        case Kind::Line:
            word = 0;
            addToRun(op.format, QString(QChar::LineSeparator));
            break;
        case Kind::Paragraph:
            word = 0;
            if (runFormat >= 0) {
                run += QChar::ParagraphSeparator;
            } else {
                m_cursor.insertBlock();
                m_blockLength = 0;
            }
            break;
        }
    }
    flushRun();
    m_ops.clear();
    m_bytes.clear();
}

namespace {

// Converts many text pieces to Big5 with few encoder runs: all at once, and only when some
// character has no Big5 form, halves until the pieces that hold one are found.
void EncodeAll(const std::vector<QString>& pieces, std::size_t lo, std::size_t hi,
               std::vector<std::optional<std::string>>& out) {
    if (lo >= hi)
        return;
    QString joined;
    for (std::size_t i = lo; i < hi; ++i) {
        joined += pieces[i];
        joined += QChar(0);
    }
    std::string bytes;
    if (big5::FromQString(joined, bytes)) {
        std::size_t start = 0;
        for (std::size_t i = lo; i < hi; ++i) {
            const std::size_t end = bytes.find('\0', start);
            out[i] = bytes.substr(start, end - start);
            start = end + 1;
        }
        return;
    }
    if (hi - lo == 1) {
        out[lo].reset();
        return;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    EncodeAll(pieces, lo, mid, out);
    EncodeAll(pieces, mid, hi, out);
}

struct WriteOp {
    enum class Kind : std::uint8_t { Text, Picture, Tab, Line, Paragraph };
    WriteOp(Kind k, const rtf::CharFormat& f = {}, std::size_t p = 0, std::string n = {})
        : kind(k), format(f), piece(p), name(std::move(n)) {}
    Kind kind;
    rtf::CharFormat format;
    std::size_t piece;
    std::string name;
};

void AddText(const QString& text, const rtf::CharFormat& format, std::vector<WriteOp>& ops,
             std::vector<QString>& pieces) {
    QString piece;
    auto flush = [&] {
        if (piece.isEmpty())
            return;
        ops.push_back(WriteOp(WriteOp::Kind::Text, format, pieces.size()));
        pieces.push_back(piece);
        piece.clear();
    };
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'\t') {
            flush();
            ops.push_back(WriteOp(WriteOp::Kind::Tab, format));
        } else if (u == QChar::LineSeparator) {
            flush();
            ops.push_back(WriteOp(WriteOp::Kind::Line, format));
        } else if (u != 0 && u != QChar::ObjectReplacementCharacter &&
                   u != QChar::ParagraphSeparator) {
            piece += ch;
        }
    }
    flush();
}

void WriteUnencodable(const QString& text, const rtf::CharFormat& format, rtf::RtfWriter& writer) {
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

}  // namespace

std::string WriteDocumentRtf(const QTextDocument& document, int from, int to) {
    const int last = document.characterCount() - 1;  // behind the final paragraph
    if (to < 0 || to > last)
        to = last;
    from = std::clamp(from, 0, to);

    std::vector<WriteOp> ops;
    std::vector<QString> pieces;
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (block.position() > from)
            ops.push_back(WriteOp(WriteOp::Kind::Paragraph));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(fragment.position(), from);
            const int end = std::min(fragment.position() + fragment.length(), to);
            if (start >= end)
                continue;
            const QTextCharFormat qf = fragment.charFormat();
            const rtf::CharFormat format = FromQtFormat(qf);
            const QString text = fragment.text().mid(start - fragment.position(), end - start);
            if (!qf.isImageFormat()) {
                AddText(text, format, ops, pieces);
                continue;
            }
            const std::string name = PictureName(qf);
            qsizetype begin = 0;
            for (qsizetype i = 0; i <= text.size(); ++i) {
                if (i < text.size() && text[i] != QChar::ObjectReplacementCharacter)
                    continue;
                AddText(text.mid(begin, i - begin), format, ops, pieces);
                if (i < text.size())
                    ops.push_back(WriteOp(WriteOp::Kind::Picture, format, 0, name));
                begin = i + 1;
            }
        }
    }

    std::vector<std::optional<std::string>> encoded(pieces.size());
    EncodeAll(pieces, 0, pieces.size(), encoded);

    rtf::RtfWriter writer;
    for (const WriteOp& op : ops) {
        switch (op.kind) {
        case WriteOp::Kind::Text:
            if (encoded[op.piece])
                writer.Text(*encoded[op.piece], op.format);
            else
                WriteUnencodable(pieces[op.piece], op.format, writer);
            break;
        case WriteOp::Kind::Picture:
            writer.Picture(op.name, op.format);
            break;
        case WriteOp::Kind::Tab:
            writer.Tab(op.format);
            break;
        case WriteOp::Kind::Line:
            writer.LineBreak(op.format);
            break;
        case WriteOp::Kind::Paragraph:
            writer.ParagraphBreak();
            break;
        }
    }
    return writer.Finish();
}

}  // namespace chat
