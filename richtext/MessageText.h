#pragma once
// Message bodies as plain text, for the headless client: the body an input box holding a
// plain text writes, and the plain text and pictures of a body that arrived.

#include <string>
#include <string_view>
#include <vector>

namespace chat {

// The RTF body of an input box that holds `utf8` in the default format: one paragraph per
// line ("\n" separates them), characters that Big5 lacks as \uN.
std::string BodyFromPlainText(std::string_view utf8);

struct MessageText {
    std::string utf8Text;               // paragraphs separated by "\n"
    std::vector<std::string> pictures;  // file names of the markers, in text order
};

// Reads a message body as the desktop client would show it: the text without the
// picture markers, and the names of the pictures (markers whose names are not in the
// picture table stay in the text).
MessageText ReadMessageBody(std::string_view body);

// A message body as one line of UTF-8 for a plain-text log: its paragraphs joined by a
// blank, each picture as "[name]" where it stood, control characters as blanks.
std::string PlainTextLine(std::string_view body);

}  // namespace chat
