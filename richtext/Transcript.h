#pragma once
// The transcript of a conversation window as one RTF document, and the string operations
// that grow it. They work on fixed literals on fixed lines of the RTF shape our rich edit
// control writes:
//
//   line 1       header: "{\rtf1" ... font table ... (LF in the transcript, CR LF in bodies)
//   line 2       optional colour table: "{\colortbl ;" { entry ";" } "}"
//                (in the transcript followed by one space and LF)
//   then         the text
//   last         "\par }" and a line end
//
// A message body is a complete document of that shape; what the transcript keeps of it is
// its "piece": everything from the end of its first line up to the line end before its
// final "\par }". Each message adds a name line and a piece in front of the transcript's
// final "\par }".

#include <string>
#include <string_view>

namespace chat {

// The empty transcript: three lines, each ending in LF.
extern const std::string_view kEmptyDocument;

// The key by which a colour table is recognised: only a table with a real entry counts.
inline constexpr std::string_view kColorTableKey = "{\\colortbl ;\\";

// Merges the colour table of `body` into `document` and renumbers the body's colour
// references to the merged table. Entries equal to one of the document's keep the
// document's number; new ones are added at the end, so references already in the document
// stay valid. A body without a table gets "\cf0" at the start of its second line when the
// document has colours, so its text starts in the automatic colour. Any number of colours.
void MergeColorTable(std::string& body, std::string& document);

// Inserts `header` and the piece of `body` in front of the document's final "\par }" and
// returns what was inserted. A body without a final "\par }" adds only the header. The
// piece is closed off first: braces that the body opens and never closes, or closes without
// opening, would otherwise hide or swallow the transcript after it.
std::string AppendMessage(std::string_view header, std::string_view body, std::string& document);

// The document's colour-table line (without its line end), or empty when it has none.
std::string_view ColorTableLine(std::string_view document);

// Where the document's final "\par }" starts (the end of its text), or npos.
std::size_t FinalParagraphMark(std::string_view document);

// The message body of an input box's RTF: every picture group (from "{\object\objemb" up
// to its first "}}}") is replaced by the marker of the picture named inside that group.
std::string EncodePictureGroups(std::string_view rtf);

// The name line that heads a message in a conversation window.
struct NameLineStyle {
    bool first;       // the first message shown in the window
    bool colourWord;  // starts the name in the automatic colour ("\cf0")
};
std::string NameLine(std::string_view name, NameLineStyle style);

// A line of the window's own between the messages (the connection was lost, or is back),
// in italics and the automatic colour; `first` when nothing was shown in the window yet.
// Added as a header without a piece; the next name line ends its paragraph.
std::string NoticeLine(std::string_view notice, bool first);

}  // namespace chat
