#pragma once
// Writes the RTF shape of the chat client's rich edit control. See RtfWriter.cpp for the
// grammar.

#include "RtfDocument.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace chat::rtf {

// Line 1 of every document (no line end): the RTF header with the one font, 新細明體.
extern const std::string_view kHeaderLine;
// The start of the text line (ends in one space).
extern const std::string_view kTextStart;

// Streaming writer: call the run functions in document order, then Finish() once. The colour
// table is collected while writing and put on line 2 by Finish().
class RtfWriter {
public:
    RtfWriter();

    void Text(std::string_view big5, const CharFormat& format);
    void Unicode(char32_t codePoint, const CharFormat& format);
    void Tab(const CharFormat& format);
    void LineBreak(const CharFormat& format);
    // Refuses (returns false, writes nothing) a name that IsValidPictureName rejects.
    bool Picture(std::string_view name, const CharFormat& format);
    void ParagraphBreak();

    // The whole document; the writer is empty again afterwards.
    std::string Finish();

private:
    void SwitchTo(const CharFormat& format);
    void Word(std::string_view word);
    void Literal(std::string_view bytes);
    void Raw(std::string_view bytes);
    void Hex(unsigned char byte);
    int ColorIndex(Rgb color);

    std::string m_body;
    std::vector<Rgb> m_colors;
    std::unordered_map<Rgb, int> m_colorIndex;
    CharFormat m_current;
    bool m_needDelimiter = false;
};

// Writes a whole document.
std::string WriteRtf(const Document& document);

}  // namespace chat::rtf
