#pragma once
// Web and mail addresses in the text of a transcript: "http://", "https://" and "mailto:"
// followed by the printable ASCII characters of an address. An address ends at a blank, at
// a character outside ASCII (Chinese text often follows one without a blank), and before
// punctuation that closes a sentence.

#include <QString>

#include <vector>

namespace chat {

struct LinkSpan {
    int start = 0;  // in characters of the text
    int length = 0;
    QString url;
};

std::vector<LinkSpan> FindLinks(const QString& text);

}  // namespace chat
