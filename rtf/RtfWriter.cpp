// RTF writer. The output has the line shape that the rich-text layer cuts and searches by
// fixed literals, with CR LF line ends:
//
//   document  = HEADER CRLF [colortbl CRLF] "\viewkind4\uc1\pard\lang1028\f0\fs18 "
//               paragraph *(CRLF "\par " paragraph) CRLF "\par }" CRLF
//               ("\par " always with its space, even before a control word)
//   HEADER    = "{\rtf1\ansi\ansicpg950\deff0\deflang1033\deflangfe1028{\fonttbl{\f0\froman
//               \fprq2\fcharset136 \'b7\'73\'b2\'d3\'a9\'fa\'c5\'e9;}}"      (one line)
//   colortbl  = "{\colortbl ;" 1*("\red" N "\green" N "\blue" N ";") "}"
//               only when some run has an explicit colour; entries in order of first use
//   paragraph = *(switch item) reset
//   switch    = ["\cf" N] ["\b" | "\b0"] ["\i" | "\i0"] ["\ul" | "\ulnone"]
//               only the words for what differs from the format in force, in this order;
//               "\cf0" is the automatic colour
//   reset     = the switch back to the plain format (automatic colour, not bold, not italic,
//               not underlined), so every paragraph mark and every paragraph starts plain
//   item      = 1*byte | "\tab" | "\line" | "\u" N "?" | picture
//   byte      = a literal printable ASCII byte, or "\'hh" (lower-case hex) for "\", "{",
//               "}", "<", ">", control bytes (a tab byte inside a text run too; tab runs are
//               "\tab") and every byte of 0x80 and above; both bytes of a Big5 character
//               (lead 0x81..0xfe) are written as "\'hh", even an ASCII trail byte
//   "\u" N "?" a character that code page 950 lacks: N is the signed 16-bit UTF-16 unit
//               (two of them for a surrogate pair), "?" the one fallback character of \uc1
//   picture   = "{\object\objemb{\*\objclass ChatPicture}{\result{\*\chatpic " NAME "}}}"
//               NAME as IsValidPictureName allows; the group's first "}}}" is its own end
//
// A control word is followed by one space exactly when a literal byte comes next; before
// "\", "{", "}" and a line end it needs none. A document of K paragraphs has K "\par", the
// last one being the final paragraph mark in "\par }".
#include "RtfWriter.h"

#include <cstdio>

namespace chat::rtf {

const std::string_view kHeaderLine =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
    "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}";
const std::string_view kTextStart = "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 ";

namespace {
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kPictureStart =
    "{\\object\\objemb{\\*\\objclass ChatPicture}{\\result{\\*\\chatpic ";
constexpr std::string_view kPictureEnd = "}}}";

bool IsBig5Lead(unsigned char b) {
    return b >= 0x81 && b <= 0xfe;
}
}  // namespace

RtfWriter::RtfWriter() {
    m_body.append(kTextStart);
}

void RtfWriter::Word(std::string_view word) {
    m_body.append(word);
    m_needDelimiter = true;
}

void RtfWriter::Raw(std::string_view bytes) {
    m_body.append(bytes);
    m_needDelimiter = false;
}

void RtfWriter::Literal(std::string_view bytes) {
    if (m_needDelimiter)
        m_body.push_back(' ');
    m_body.append(bytes);
    m_needDelimiter = false;
}

void RtfWriter::Hex(unsigned char byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const char escape[4] = {'\\', '\'', kDigits[byte >> 4], kDigits[byte & 0xf]};
    Raw(std::string_view(escape, 4));
}

int RtfWriter::ColorIndex(Rgb color) {
    const auto [it, added] = m_colorIndex.try_emplace(color, int(m_colors.size()) + 1);
    if (added)
        m_colors.push_back(color);
    return it->second;
}

void RtfWriter::SwitchTo(const CharFormat& format) {
    if (format.color != m_current.color) {
        const int index = format.color ? ColorIndex(*format.color) : 0;
        Word("\\cf" + std::to_string(index));
    }
    if (format.bold != m_current.bold)
        Word(format.bold ? "\\b" : "\\b0");
    if (format.italic != m_current.italic)
        Word(format.italic ? "\\i" : "\\i0");
    if (format.underline != m_current.underline)
        Word(format.underline ? "\\ul" : "\\ulnone");
    m_current = format;
}

namespace {
// Bytes written as they are; every other byte of text is a \'hh escape.
bool IsPlainLiteral(unsigned char b) {
    return b >= 0x20 && b < 0x7f && b != '\\' && b != '{' && b != '}' && b != '<' && b != '>';
}
}  // namespace

void RtfWriter::Text(std::string_view big5, const CharFormat& format) {
    if (big5.empty())
        return;
    SwitchTo(format);
    for (std::size_t i = 0; i < big5.size(); ++i) {
        const auto b = static_cast<unsigned char>(big5[i]);
        if (IsPlainLiteral(b)) {
            // A run of plain ASCII goes in at once.
            std::size_t end = i + 1;
            while (end < big5.size() && IsPlainLiteral(static_cast<unsigned char>(big5[end])))
                ++end;
            Literal(big5.substr(i, end - i));
            i = end - 1;
        } else if (IsBig5Lead(b) && i + 1 < big5.size()) {
            Hex(b);
            Hex(static_cast<unsigned char>(big5[++i]));
        } else {
            Hex(b);
        }
    }
}

void RtfWriter::Unicode(char32_t codePoint, const CharFormat& format) {
    SwitchTo(format);
    auto unit = [this](unsigned u) {
        Raw("\\u" + std::to_string(int(std::int16_t(std::uint16_t(u)))) + "?");
    };
    if (codePoint > 0x10ffff)
        codePoint = 0xfffd;
    if (codePoint >= 0x10000) {
        const char32_t v = codePoint - 0x10000;
        unit(0xd800 + (v >> 10));
        unit(0xdc00 + (v & 0x3ff));
    } else {
        unit(unsigned(codePoint));
    }
}

void RtfWriter::Tab(const CharFormat& format) {
    SwitchTo(format);
    Word("\\tab");
}

void RtfWriter::LineBreak(const CharFormat& format) {
    SwitchTo(format);
    Word("\\line");
}

bool RtfWriter::Picture(std::string_view name, const CharFormat& format) {
    if (!IsValidPictureName(name))
        return false;
    SwitchTo(format);
    Raw(kPictureStart);
    m_body.append(name);
    Raw(kPictureEnd);
    return true;
}

void RtfWriter::ParagraphBreak() {
    SwitchTo(CharFormat{});
    Raw(kCrLf);
    Raw("\\par ");
}

std::string RtfWriter::Finish() {
    SwitchTo(CharFormat{});
    std::string out;
    out.reserve(kHeaderLine.size() + m_body.size() + 32 + m_colors.size() * 24);
    out.append(kHeaderLine).append(kCrLf);
    if (!m_colors.empty()) {
        out.append("{\\colortbl ;");
        for (const Rgb c : m_colors) {
            char entry[48];
            std::snprintf(entry, sizeof entry, "\\red%d\\green%d\\blue%d;", Red(c), Green(c),
                          Blue(c));
            out.append(entry);
        }
        out.append("}").append(kCrLf);
    }
    out.append(m_body).append(kCrLf).append("\\par }").append(kCrLf);

    m_body.assign(kTextStart);
    m_colors.clear();
    m_colorIndex.clear();
    m_current = CharFormat{};
    m_needDelimiter = false;
    return out;
}

std::string WriteRtf(const Document& document) {
    RtfWriter writer;
    bool first = true;
    for (const Paragraph& paragraph : document.paragraphs) {
        if (!first)
            writer.ParagraphBreak();
        first = false;
        for (const Run& run : paragraph) {
            switch (run.kind) {
            case Run::Kind::Text:
                writer.Text(run.text, run.format);
                break;
            case Run::Kind::Unicode:
                writer.Unicode(run.codePoint, run.format);
                break;
            case Run::Kind::Picture:
                writer.Picture(run.text, run.format);
                break;
            case Run::Kind::Tab:
                writer.Tab(run.format);
                break;
            case Run::Kind::LineBreak:
                writer.LineBreak(run.format);
                break;
            }
        }
    }
    return writer.Finish();
}

}  // namespace chat::rtf
