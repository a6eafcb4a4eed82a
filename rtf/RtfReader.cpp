// RTF reader: tokens from RtfLexer to sink events. What it understands:
//
//   groups        "{" and "}" save and restore the character format, the destination and
//                 \uc; a "}" that would close the outermost group is ignored, so a stray "}"
//                 never ends the document early; the group stack is a vector of runs of equal
//                 groups, never recursion
//   format        \b \b0 \i \i0 \ul \ul0 \ulnone (\uld, \ulw ... count as \ul) \cfN \plain;
//                 \cf0, \cfN with N out of the colour table, or an empty entry, is the
//                 automatic colour; \pard and every other paragraph or font word is ignored
//   text          literal bytes and \'hh are Big5 bytes of one run; \\ \{ \} are their byte;
//                 \~ is U+00A0, \_ is "-", \- is dropped; \lquote \rquote \ldblquote
//                 \rdblquote \bullet \endash \emdash \enspace \emspace \qmspace are their
//                 characters; \tab and a raw tab are tabs; \line a line break; \par \sect
//                 \page \row and "\" before a line end are paragraph breaks, \cell a tab
//   unicode       \uN (N signed 16-bit, or up to 0x10ffff; surrogate pairs joined, a lone
//                 surrogate is U+FFFD) then skips \ucN fallback characters: a literal byte,
//                 an \'hh, a control word or symbol each count one; "{", "}" and a paragraph
//                 mark end skipping (a fallback never holds one)
//   colortbl      "{\colortbl" entries "\redN\greenN\blueN;"; an entry without components
//                 (the first one, before the first ";") is automatic, and so is \cf0
//                 whatever entry 0 holds; only the first table of a document is read (or
//                 the one given to ReplaceColorTable); spaces right after the table's "}"
//                 end its line (a transcript writes "} " LF there) and are not text
//   destinations  count only as the first word of a group ("{\pict", "{\*\x"); anywhere
//                 else they and "\*" are ignored, so a stray "\pict" or "\*" in a message
//                 body cannot hide the text that follows it
//   skipped       {\* ...} unless it is \chatpic inside an object; \fonttbl \stylesheet
//                 \info \pict \header.. \footer.. \footnote \annotation \objdata \fldinst
//                 and other destinations listed below; \binN data (the lexer takes it)
//   picture       an \object group that holds {\*\chatpic NAME} with a valid NAME gives one
//                 picture in the format around the group, when the group closes; any other
//                 \object group is skipped whole
#include "RtfReader.h"

#include <algorithm>
#include <array>

namespace chat::rtf {

namespace {

constexpr std::uint8_t kBold = 1, kItalic = 2, kUnderline = 4;
constexpr std::size_t kMaxPictureName = 256;

// clang-format off
enum class Action : std::uint8_t {
    Bold, Italic, Underline, UnderlineOn, UnderlineNone, Color, Plain,
    Paragraph, Line, Tab, Unicode, UnicodeSkip, Char,
    ColorTable, Skip, Object, PictureName, Red, Green, Blue,
};
// clang-format on

struct Entry {
    Action action;
    char32_t codePoint = 0;
};

// The control words the reader knows, in an open-addressed table: every word of the input
// is looked up, most of them unknown (\f0, \fs18, \lang1028), and a cheap hash with a probe
// or two costs far less than a node-based map.
class WordTable {
public:
    void Add(std::string_view name, Entry entry) {
        const Key key = KeyOf(name);
        std::size_t i = key.hash & kMask;
        while (m_slots[i].name && Name(m_slots[i]) != name)
            i = (i + 1) & kMask;
        m_slots[i] = {name.data(), key.prefix, std::uint8_t(name.size()), entry};
    }
    const Entry* Find(std::string_view name) const {
        if (name.empty())
            return nullptr;
        const Key key = KeyOf(name);
        for (std::size_t i = key.hash & kMask;; i = (i + 1) & kMask) {
            const Slot& slot = m_slots[i];
            if (!slot.name)
                return nullptr;
            // Most words are at most 8 letters: equal length and first 8 letters settle it.
            if (slot.length == name.size() && slot.prefix == key.prefix &&
                (name.size() <= 8 || Name(slot) == name))
                return &slot.entry;
        }
    }

private:
    // Small enough to stay in the first-level cache beside everything else a reader does.
    static constexpr std::size_t kSize = 256, kMask = kSize - 1;  // about 100 words
    struct Slot {
        const char* name = nullptr;  // a string literal
        std::uint64_t prefix = 0;
        std::uint8_t length = 0;
        Entry entry{Action::Skip};
    };
    struct Key {
        std::uint32_t hash;
        std::uint64_t prefix;  // the first 8 letters, one a byte
    };
    static std::string_view Name(const Slot& slot) { return {slot.name, slot.length}; }
    static Key KeyOf(std::string_view name) {
        std::uint32_t h = std::uint32_t(name.size());
        std::uint64_t prefix = 0;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto ch = static_cast<unsigned char>(name[i]);
            h = h * 31 + ch;
            if (i < 8)
                prefix |= std::uint64_t(ch) << (8 * i);
        }
        return {h ^ (h >> 7), prefix};
    }
    std::array<Slot, kSize> m_slots{};
};

const WordTable& Words() {
    static const WordTable words = [] {
        WordTable w;
        w.Add("b", {Action::Bold});
        w.Add("i", {Action::Italic});
        w.Add("ul", {Action::Underline});
        for (const char* u :
             {"uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash", "ulth", "ulthd",
              "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash", "ululdbwave", "ulw", "ulwave"})
            w.Add(u, {Action::UnderlineOn});
        w.Add("ulnone", {Action::UnderlineNone});
        w.Add("cf", {Action::Color});
        w.Add("plain", {Action::Plain});
        for (const char* p : {"par", "sect", "page", "row"})
            w.Add(p, {Action::Paragraph});
        w.Add("line", {Action::Line});
        w.Add("tab", {Action::Tab});
        w.Add("cell", {Action::Tab});
        w.Add("u", {Action::Unicode});
        w.Add("uc", {Action::UnicodeSkip});
        w.Add("lquote", {Action::Char, 0x2018});
        w.Add("rquote", {Action::Char, 0x2019});
        w.Add("ldblquote", {Action::Char, 0x201c});
        w.Add("rdblquote", {Action::Char, 0x201d});
        w.Add("bullet", {Action::Char, 0x2022});
        w.Add("endash", {Action::Char, 0x2013});
        w.Add("emdash", {Action::Char, 0x2014});
        w.Add("enspace", {Action::Char, 0x2002});
        w.Add("emspace", {Action::Char, 0x2003});
        w.Add("qmspace", {Action::Char, 0x2005});
        w.Add("colortbl", {Action::ColorTable});
        // clang-format off
        for (const char* d :
             {"fonttbl", "stylesheet", "info", "pict", "header", "headerl", "headerr",
              "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "annotation",
              "atnid", "atnauthor", "objdata", "fldinst", "xe", "tc", "txe", "listtable",
              "listoverridetable", "revtbl", "rsidtbl", "filetbl", "themedata",
              "colorschememapping", "latentstyles", "datastore", "generator", "pgdsctbl",
              "author", "operator", "title", "subject", "keywords", "comment", "doccomm",
              "shp", "nonshppict", "template", "xmlnstbl", "mmathPr", "private"})
            w.Add(d, {Action::Skip});
        // clang-format on
        w.Add("object", {Action::Object});
        w.Add("chatpic", {Action::PictureName});
        w.Add("red", {Action::Red});
        w.Add("green", {Action::Green});
        w.Add("blue", {Action::Blue});
        return w;
    }();
    return words;
}

// Whether text ends in a Big5 lead byte still waiting for its trail, after `bytes` came to
// text whose state was `before`: bytes pair up from the left, a lead byte with whatever
// follows it. Any byte that cannot lead ends a character (or is one), so only the lead bytes
// at the end count: an odd number of them leaves one open. Looking from the end, a run of
// ASCII costs one step instead of one per byte.
bool EndsInLead(std::string_view bytes, bool before) {
    std::size_t leads = 0;
    for (std::size_t i = bytes.size(); i > 0; --i, ++leads)
        if (!IsBig5Lead(static_cast<unsigned char>(bytes[i - 1])))
            return leads % 2 == 1;
    return before != (leads % 2 == 1);
}

class NullSink : public RtfSink {
public:
    void Text(std::string_view, const CharFormat&) override {}
    void Unicode(char32_t, const CharFormat&) override {}
    void Picture(std::string_view, const CharFormat&) override {}
    void Tab(const CharFormat&) override {}
    void LineBreak(const CharFormat&) override {}
    void ParagraphBreak() override {}
};

}  // namespace

RtfReader::RtfReader(RtfSink& sink) : m_sink(&sink) {
    Reset();
}

void RtfReader::Reset() {
    m_lexer.Reset();
    m_groups.Reset();
    m_colors.clear();
    m_sawColorTable = false;
    m_formatDirty = true;
    m_text.clear();
    m_leadPending = false;
    m_skip = 0;
    m_ignorable = false;
    m_groupStart = false;
    m_paragraphPending = false;
    m_highSurrogate = 0;
    m_objectDepth = 0;
    m_pictureName.clear();
    m_red = m_green = m_blue = 0;
    m_colorHasValue = false;
    m_afterColorTable = false;
    m_contentStart = kNoContent;
}

void RtfReader::CopyStateFrom(const RtfReader& other) {
    RtfSink* const sink = m_sink;
    *this = other;
    m_sink = sink;
}

void RtfReader::Feed(std::string_view bytes) {
    m_lexer.Feed(bytes, *this);
    FlushText(true);
}

void RtfReader::Finish() {
    m_lexer.Finish(*this);
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        EmitChar(0xfffd);
    }
    FlushText(false);
    m_paragraphPending = false;  // the final paragraph mark
}

bool RtfReader::ReplaceColorTable(std::string_view line) {
    NullSink none;
    RtfReader table(none);
    table.Feed(line);
    table.Finish();
    if (!table.m_sawColorTable)
        return false;
    m_colors = std::move(table.m_colors);
    // This is the document's table now: a later one in the text is skipped, as in a
    // document read whole.
    m_sawColorTable = true;
    m_formatDirty = true;
    return true;
}

bool RtfReader::InsertPicture(std::string_view name) {
    if (!IsValidPictureName(name))
        return false;
    // A picture stands where a marker was cut out of the text, and the marker's first byte
    // ended whatever token was in progress there. So does the picture: a control word ends,
    // a cut escape is dropped, and a raw Big5 lead byte stays alone instead of taking the
    // first byte after the picture ("\", "{", "}") as its trail and changing the groups.
    m_lexer.Finish(*this);
    // Inside "\binN" data (also of a "\binN" that just ended) the marker's bytes were data,
    // not a picture: the caller feeds them as they were, so the data ends where it would.
    if (m_lexer.state() == RtfLexer::State::Binary || m_groups.top().dest != Dest::Text)
        return false;
    BeforeContent();
    FlushText(false);
    m_sink->Picture(name, Format());
    return true;
}

const CharFormat& RtfReader::Format() {
    if (m_formatDirty) {
        const Group& g = m_groups.top();
        m_format.bold = g.flags & kBold;
        m_format.italic = g.flags & kItalic;
        m_format.underline = g.flags & kUnderline;
        m_format.color.reset();
        if (g.color > 0 && std::size_t(g.color) < m_colors.size())
            m_format.color = m_colors[std::size_t(g.color)];
        m_formatDirty = false;
    }
    return m_format;
}

void RtfReader::FlushText(bool keepLead) {
    if (m_text.empty())
        return;
    if (keepLead && m_leadPending) {
        if (m_text.size() > 1) {
            m_sink->Text(std::string_view(m_text).substr(0, m_text.size() - 1), m_textFormat);
            m_text.erase(0, m_text.size() - 1);
        }
        return;
    }
    m_sink->Text(m_text, m_textFormat);
    m_text.clear();
    m_leadPending = false;
}

void RtfReader::BeforeContent() {
    if (m_contentStart == kNoContent)
        m_contentStart = m_lexer.tokenStart();
    if (m_highSurrogate) {
        m_highSurrogate = 0;
        FlushText(false);
        m_sink->Unicode(0xfffd, Format());
    }
    if (m_paragraphPending) {
        m_paragraphPending = false;
        FlushText(false);
        m_sink->ParagraphBreak();
    }
}

void RtfReader::EmitChar(char32_t codePoint) {
    BeforeContent();
    FlushText(false);
    m_sink->Unicode(codePoint, Format());
}

void RtfReader::EmitUnicode(std::int32_t value) {
    if (value < 0)
        value += 0x10000;
    const char32_t cp = value < 0 || value > 0x10ffff ? 0xfffd : char32_t(value);
    if (cp >= 0xdc00 && cp <= 0xdfff && m_highSurrogate) {
        const char32_t joined =
            0x10000 + ((char32_t(m_highSurrogate) - 0xd800) << 10) + (cp - 0xdc00);
        m_highSurrogate = 0;
        FlushText(false);
        m_sink->Unicode(joined, Format());
    } else if (cp >= 0xd800 && cp <= 0xdbff) {
        BeforeContent();
        m_highSurrogate = char16_t(cp);
    } else if (cp >= 0xdc00 && cp <= 0xdfff) {
        EmitChar(0xfffd);
    } else if (cp != 0) {
        EmitChar(cp);
    }
    m_skip = m_groups.top().uc;
}

void RtfReader::AddBytes(std::string_view bytes) {
    const Dest dest = m_groups.top().dest;
    if (dest == Dest::Text) {
        if (m_skip > 0) {
            const std::size_t n = std::min(bytes.size(), std::size_t(m_skip));
            m_skip -= int(n);
            bytes.remove_prefix(n);
            if (bytes.empty())
                return;
        }
        BeforeContent();
        const CharFormat& format = Format();
        if (!m_text.empty() && !(format == m_textFormat))
            FlushText(false);
        if (m_text.empty())
            m_textFormat = format;
        m_text.append(bytes);
        m_leadPending = EndsInLead(bytes, m_leadPending);
    } else if (dest == Dest::ColorTable) {
        for (const char ch : bytes)
            if (ch == ';')
                EndColorEntry();
    } else if (dest == Dest::PictureName) {
        if (m_pictureName.size() + bytes.size() <= kMaxPictureName + 1)
            m_pictureName.append(bytes);
        else
            m_pictureName.assign(kMaxPictureName + 1, '?');  // too long: never valid
    }
}

void RtfReader::EndColorEntry() {
    if (m_colorHasValue)
        m_colors.emplace_back(MakeRgb(m_red, m_green, m_blue));
    else
        m_colors.emplace_back(std::nullopt);
    m_red = m_green = m_blue = 0;
    m_colorHasValue = false;
    m_formatDirty = true;
}

void RtfReader::GroupOpen(std::size_t) {
    m_afterColorTable = false;
    m_skip = 0;
    m_ignorable = false;
    m_groupStart = true;
    Group g = m_groups.top();
    if (g.dest == Dest::PictureName || g.dest == Dest::ColorTable)
        g.dest = Dest::Skip;
    m_groups.push(g);
}

void RtfReader::GroupClose(std::size_t) {
    m_afterColorTable = false;
    m_skip = 0;
    m_ignorable = false;
    m_groupStart = false;
    if (m_groups.size() <= 2)
        return;  // never close the outermost group: the document goes on
    m_afterColorTable = m_groups.top().dest == Dest::ColorTable;
    if (m_afterColorTable && m_colorHasValue)
        EndColorEntry();
    const std::size_t closing = m_groups.size();
    m_groups.pop();
    m_formatDirty = true;
    if (closing == m_objectDepth) {
        m_objectDepth = 0;
        if (IsValidPictureName(m_pictureName) && m_groups.top().dest == Dest::Text) {
            BeforeContent();
            FlushText(false);
            m_sink->Picture(m_pictureName, Format());
        }
        m_pictureName.clear();
    }
}

void RtfReader::Word(std::string_view name, bool hasParam, std::int32_t param, std::size_t,
                     std::size_t) {
    m_afterColorTable = false;
    const bool ignorable = m_ignorable;
    const bool atGroupStart = m_groupStart;
    m_ignorable = false;
    m_groupStart = false;
    // No word in a skipped group (a font table, a picture) has any effect: no need to look
    // it up.
    if (m_skip == 0 && m_groups.top().dest == Dest::Skip)
        return;
    const Entry* found = Words().Find(name);
    const bool paragraph = found && found->action == Action::Paragraph;
    if (m_skip > 0 && !paragraph) {
        --m_skip;
        return;
    }
    m_skip = 0;  // a fallback never holds a paragraph mark
    Group& g = m_groups.mutableTop();
    // A destination word counts only as the first word of its group ("{\pict", "{\*\x").
    const bool destination =
        found && (found->action == Action::ColorTable || found->action == Action::Skip ||
                  found->action == Action::Object || found->action == Action::PictureName);
    if (destination && !atGroupStart)
        return;

    if (g.dest == Dest::Object) {
        if (ignorable && found && found->action == Action::PictureName) {
            g.dest = Dest::PictureName;
            m_pictureName.clear();
        } else if (ignorable) {
            g.dest = Dest::Skip;
        }
        return;
    }
    if (g.dest == Dest::ColorTable) {
        if (!found)
            return;
        const int value = std::clamp(param, 0, 255);
        switch (found->action) {
        case Action::Red:
            m_red = value, m_colorHasValue = true;
            break;
        case Action::Green:
            m_green = value, m_colorHasValue = true;
            break;
        case Action::Blue:
            m_blue = value, m_colorHasValue = true;
            break;
        default:
            break;
        }
        return;
    }
    if (g.dest != Dest::Text)
        return;
    if (!found) {
        if (ignorable)
            g.dest = Dest::Skip;
        return;
    }
    const Entry& e = *found;
    if (ignorable && e.action != Action::Skip && e.action != Action::ColorTable) {
        g.dest = Dest::Skip;
        return;
    }
    const bool on = !hasParam || param != 0;
    auto setFlag = [&](std::uint8_t bit, bool value) {
        g.flags = std::uint8_t(value ? (g.flags | bit) : (g.flags & ~bit));
        m_formatDirty = true;
    };
    switch (e.action) {
    case Action::Bold:
        setFlag(kBold, on);
        break;
    case Action::Italic:
        setFlag(kItalic, on);
        break;
    case Action::Underline:
    case Action::UnderlineOn:
        setFlag(kUnderline, on);
        break;
    case Action::UnderlineNone:
        setFlag(kUnderline, false);
        break;
    case Action::Color:
        g.color = std::max(param, 0);
        m_formatDirty = true;
        break;
    case Action::Plain:
        g.flags = 0;
        g.color = 0;
        m_formatDirty = true;
        break;
    case Action::Paragraph:
        BeforeContent();
        m_paragraphPending = true;
        break;
    case Action::Line:
        BeforeContent();
        FlushText(false);
        m_sink->LineBreak(Format());
        break;
    case Action::Tab:
        BeforeContent();
        FlushText(false);
        m_sink->Tab(Format());
        break;
    case Action::Unicode:
        if (hasParam)
            EmitUnicode(param);
        break;
    case Action::UnicodeSkip:
        g.uc = std::uint8_t(std::clamp(param, 0, 255));
        break;
    case Action::Char:
        EmitChar(e.codePoint);
        break;
    case Action::ColorTable:
        if (m_sawColorTable) {
            // Only the document's own table counts; one inside a message body must not
            // recolour the rest of a transcript (ReplaceColorTable is the way to change it).
            g.dest = Dest::Skip;
            break;
        }
        g.dest = Dest::ColorTable;
        m_colors.clear();
        m_sawColorTable = true;
        m_red = m_green = m_blue = 0;
        m_colorHasValue = false;
        m_formatDirty = true;
        break;
    case Action::Skip:
        g.dest = Dest::Skip;
        break;
    case Action::Object:
        if (m_objectDepth == 0) {
            g.dest = Dest::Object;
            m_objectDepth = m_groups.size();
            m_pictureName.clear();
        } else {
            g.dest = Dest::Skip;
        }
        break;
    case Action::PictureName:  // only inside an object
    case Action::Red:
    case Action::Green:
    case Action::Blue:
        break;
    }
}

void RtfReader::Symbol(char symbol) {
    m_afterColorTable = false;
    if (symbol == '*') {
        if (m_skip > 0)
            --m_skip;
        else if (m_groupStart)
            m_ignorable = true;  // m_groupStart stays: the destination word comes next
        return;
    }
    m_ignorable = false;
    m_groupStart = false;
    if (symbol == '\n')
        m_skip = 0;
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    switch (symbol) {
    case '\\':
    case '{':
    case '}':
        AddBytes(std::string_view(&symbol, 1));
        break;
    case '_':
        AddBytes("-");
        break;
    case '~':
        if (m_groups.top().dest == Dest::Text)
            EmitChar(0xa0);
        break;
    case '\n':
        if (m_groups.top().dest == Dest::Text) {
            BeforeContent();
            m_paragraphPending = true;
        }
        break;
    default:
        break;
    }
}

void RtfReader::HexByte(unsigned char byte) {
    m_afterColorTable = false;
    m_ignorable = false;
    m_groupStart = false;
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    const char ch = char(byte);
    AddBytes(std::string_view(&ch, 1));
}

void RtfReader::HexBytes(std::string_view bytes) {
    if (m_skip > 0) {
        RtfTokens::HexBytes(bytes);  // each one a fallback character
        return;
    }
    m_afterColorTable = false;
    m_ignorable = false;
    m_groupStart = false;
    AddBytes(bytes);
}

void RtfReader::Literal(std::string_view bytes) {
    m_ignorable = false;
    m_groupStart = false;
    if (m_afterColorTable) {
        const std::size_t text = bytes.find_first_not_of(' ');
        if (text == std::string_view::npos)
            return;  // more spaces may follow in the next piece
        bytes.remove_prefix(text);
        m_afterColorTable = false;
    }
    AddBytes(bytes);
}

void RtfReader::ControlByte(unsigned char byte) {
    m_afterColorTable = false;
    m_ignorable = false;
    m_groupStart = false;
    if (m_skip > 0) {
        --m_skip;
        return;
    }
    if (byte == '\t' && m_groups.top().dest == Dest::Text) {
        BeforeContent();
        FlushText(false);
        m_sink->Tab(Format());
    }
}

Document ReadRtf(std::string_view rtf) {
    DocumentBuilder builder;
    RtfReader reader(builder);
    reader.Feed(rtf);
    reader.Finish();
    return builder.Take();
}

}  // namespace chat::rtf
