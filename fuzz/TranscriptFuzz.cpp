// Appends arbitrary message bodies to a transcript, as a conversation window does for
// every message, and checks what must always hold afterwards:
//  - the transcript keeps its shape: the same header line, a colour table that only grows
//    at its end (references already in the transcript stay valid), and the final mark last;
//  - nothing already shown is lost: the text before the final mark stays as it was;
//  - only names of the picture table become pictures;
//  - no body hides or swallows what comes after it: a plain message appended last reads
//    as it does after a plain transcript, in a paragraph of its own.
#include "MessageText.h"
#include "PictureMarkers.h"
#include "Transcript.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace chat;

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

// Where the text of a transcript starts: after its colour-table line, or after its header
// line when it has no table.
std::size_t TextStart(std::string_view document) {
    const std::size_t header = document.find('\n') + 1;
    if (ColorTableLine(document).empty())
        return header;
    return document.find('\n', header) + 1;
}

std::string_view HeaderLine(std::string_view document) {
    return document.substr(0, document.find('\n'));
}

void Append(std::string& document, std::string body, std::string_view name, bool first) {
    MergeColorTable(body, document);
    AppendMessage(NameLine(name, {first, true}), body, document);
}

// What a plain message appended last reads as: from its name to the end.
std::string LastMessageText(const std::string& document) {
    const std::string text = ReadMessageBody(document).utf8Text;
    const std::size_t at = text.rfind("\nlast ");
    return at == std::string::npos ? std::string() : text.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string document(kEmptyDocument);
    // Bodies are separated by a zero byte, which never occurs in a real one.
    std::size_t start = 0;
    int messages = 0;
    while (start <= input.size() && messages < 16) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos)
            end = input.size();
        std::string body(input.substr(start, end - start));

        const std::string before = document;
        const std::size_t beforeMark = FinalParagraphMark(before);
        const std::string beforeTable(ColorTableLine(before));
        MergeColorTable(body, document);
        AppendMessage(NameLine("fuzz", {messages == 0, true}), body, document);

        Check(HeaderLine(document) == HeaderLine(before));
        const std::string_view table = ColorTableLine(document);
        Check(beforeTable.empty() ||
              table.starts_with(std::string_view(beforeTable).substr(0, beforeTable.size() - 1)));
        const std::size_t mark = FinalParagraphMark(document);
        Check(mark != std::string::npos && document.substr(mark) == "\\par }\n");
        const std::string_view kept(before.data() + TextStart(before),
                                    beforeMark - TextStart(before));
        Check(std::string_view(document).substr(TextStart(document)).starts_with(kept));

        for (const MarkerPiece& piece : SplitAtMarkers(document))
            Check(!piece.picture || IsPictureName(*piece.picture));
        (void)EncodePictureGroups(body);
        (void)ReadMessageBody(body);
        ++messages;
        start = end + 1;
    }

    // A plain message after all of that reads as after one plain message.
    std::string plain(kEmptyDocument);
    Append(plain, BodyFromPlainText("hello"), "fuzz", true);
    Append(plain, BodyFromPlainText("the end"), "last", false);
    Append(document, BodyFromPlainText("the end"), "last", false);
    const std::string expected = LastMessageText(plain);
    Check(!expected.empty() && LastMessageText(document) == expected);
    return 0;
}
