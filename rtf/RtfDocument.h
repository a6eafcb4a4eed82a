#pragma once
// The document model shared by the RTF writer and reader: paragraphs of runs, each run with
// its character format. Text is code page 950 (Big5) bytes; a character that code page 950
// lacks travels as a single Unicode code point.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat::rtf {

// 0xRRGGBB.
using Rgb = std::uint32_t;

constexpr Rgb MakeRgb(int r, int g, int b) {
    return (Rgb(r & 0xff) << 16) | (Rgb(g & 0xff) << 8) | Rgb(b & 0xff);
}
constexpr int Red(Rgb c) {
    return int((c >> 16) & 0xff);
}
constexpr int Green(Rgb c) {
    return int((c >> 8) & 0xff);
}
constexpr int Blue(Rgb c) {
    return int(c & 0xff);
}

struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<Rgb> color;  // none: the automatic colour (\cf0)

    friend bool operator==(const CharFormat&, const CharFormat&) = default;
};

struct Run {
    enum class Kind : std::uint8_t { Text, Unicode, Picture, Tab, LineBreak };
    Kind kind = Kind::Text;
    std::string text;        // Text: Big5 bytes; Picture: the picture's file name
    char32_t codePoint = 0;  // Unicode only
    CharFormat format;

    friend bool operator==(const Run&, const Run&) = default;
};

using Paragraph = std::vector<Run>;

// A document always has at least one paragraph; an empty document is one empty paragraph.
struct Document {
    std::vector<Paragraph> paragraphs{Paragraph{}};

    friend bool operator==(const Document&, const Document&) = default;
};

// Picture file names that can stand inside a picture group: 1 to 255 characters out of
// letters, digits, '.', '_', '-' and '+', starting with a letter or digit. Such a name can hold no
// RTF syntax ('\', '{', '}', spaces) and no '<' or '>', so EncodeOutgoing can read it back by a
// plain byte search.
bool IsValidPictureName(std::string_view name);

// Receives what the reader reads, in document order. Text comes as Big5 byte runs
// (neighbouring bytes of one format merged, a Big5 character never split between runs).
class RtfSink {
public:
    virtual ~RtfSink() = default;
    virtual void Text(std::string_view big5, const CharFormat& format) = 0;
    virtual void Unicode(char32_t codePoint, const CharFormat& format) = 0;
    virtual void Picture(std::string_view name, const CharFormat& format) = 0;
    virtual void Tab(const CharFormat& format) = 0;
    virtual void LineBreak(const CharFormat& format) = 0;
    virtual void ParagraphBreak() = 0;
};

// Appends runs to a Document while merging neighbouring text runs of equal format, so that
// a document read in pieces compares equal to one read at once.
class DocumentBuilder : public RtfSink {
public:
    void Text(std::string_view big5, const CharFormat& format) override;
    void Unicode(char32_t codePoint, const CharFormat& format) override;
    void Picture(std::string_view name, const CharFormat& format) override;
    void Tab(const CharFormat& format) override;
    void LineBreak(const CharFormat& format) override;
    void ParagraphBreak() override;

    const Document& document() const { return m_document; }
    Document Take() { return std::move(m_document); }

private:
    Document m_document;
};

}  // namespace chat::rtf
