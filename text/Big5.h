#pragma once
// The one adapter between code page 950 byte strings and Qt's Unicode strings. Everything
// inside the program is Big5 bytes; this is used only where text meets a widget, a
// terminal or a file name. It sits with the texts in the lowest library, which needs
// QtCore alone, so that the session, the server and the widget layer share one codec.

#include <QString>

#include <string>
#include <string_view>

namespace chat::big5 {

// Decodes Big5 bytes; a byte sequence that is not Big5, and a lead byte cut off at the
// end, become U+FFFD.
QString ToQString(std::string_view bytes);

// Encodes `text`. Returns false when a character has no Big5 form; `out` then holds "?"
// in its place.
bool FromQString(const QString& text, std::string& out);

// Encodes one character (a code point); returns false when Big5 has no form for it.
bool EncodeChar(char32_t codePoint, std::string& out);

std::string ToUtf8(std::string_view bytes);
bool FromUtf8(std::string_view utf8, std::string& out);

}  // namespace chat::big5
