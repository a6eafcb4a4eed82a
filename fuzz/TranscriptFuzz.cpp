// Appends arbitrary message bodies to a transcript, as a conversation window does for
// every message, and checks what must always hold afterwards.
#include "MessageText.h"
#include "PictureMarkers.h"
#include "Transcript.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace chat;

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
        MergeColorTable(body, document);
        AppendMessage(NameLine("fuzz", {messages == 0, true}), body, document);
        for (const MarkerPiece& piece : SplitAtMarkers(document))
            if (piece.picture && !IsPictureName(*piece.picture))
                __builtin_trap();
        (void)EncodePictureGroups(body);
        (void)ReadMessageBody(body);
        ++messages;
        start = end + 1;
    }
    // The transcript keeps its shape: header first, final mark last.
    if (document.compare(0, 6, "{\\rtf1") != 0 || FinalParagraphMark(document) == std::string::npos)
        __builtin_trap();
    return 0;
}
