#pragma once
// Helpers for the RTF tests: a readable one-line picture of a document, fixtures, and
// character formats for building documents.

#include "RtfDocument.h"

#include <string>
#include <string_view>

namespace chat::rtf::test {

// Paragraphs joined by " ¶ ", runs by "|". A run with a format starts with it in braces:
// "{b,i,u,#ff0000}". Text is shown in UTF-8; a Unicode run as "U+XXXX", a picture as
// "[pic NAME]", a tab as "<tab>", a line break as "<line>".
std::string Describe(const Document& document);

std::string ReadFile(const std::string& path);
std::string FixturePath(const std::string& name);

// Formats for building documents.
CharFormat Bold();
CharFormat Italic();
CharFormat Underline();
CharFormat Colored(Rgb color);

}  // namespace chat::rtf::test
