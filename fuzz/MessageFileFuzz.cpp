// Opens arbitrary bytes as a message file and shows the result as the viewer does, checking:
//  - the verdict: too large exactly when over the cap; otherwise shown exactly when the text
//    before the first zero byte starts like an RTF document;
//  - nothing else is lost: the text is the bytes up to the first zero byte, the cut is
//    reported exactly when there is one, and saving what is shown opens as the same text;
//  - the picture markers cut the text into pieces that put together give the text again,
//    and only names of the picture table become pictures;
//  - reading the pieces with the pictures in between (as the display does) ends, and every
//    picture the document names is a plain file name that cannot leave the picture folder.
// The first input byte picks a small size cap, so the cap is reached by short inputs too.
#include "MessageFileBytes.h"
#include "PictureMarkers.h"
#include "RtfReader.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // 255 stands for the real cap; other values are caps of 0 to 254 * 16 bytes.
    const std::int64_t limit = data[0] == 255 ? kMaxMessageFileBytes : std::int64_t(data[0]) * 16;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    const MessageFileText read = ReadMessageFileBytes(bytes, limit);
    if (std::int64_t(bytes.size()) > limit) {
        Check(read.verdict == MessageFileText::Verdict::TooLarge && read.text.empty());
        return 0;
    }
    const std::size_t zero = bytes.find('\0');
    const std::string_view before = bytes.substr(0, zero);
    if (!before.starts_with("{\\rtf")) {
        Check(read.verdict == MessageFileText::Verdict::NotMessageFile && read.text.empty());
        return 0;
    }
    Check(read.verdict == MessageFileText::Verdict::Shown);
    Check(read.text == before && read.cutAtZero == (zero != std::string_view::npos));

    // What is shown, saved and opened again, is the same text.
    const MessageFileText again = ReadMessageFileBytes(read.text);
    Check(again.verdict == MessageFileText::Verdict::Shown && again.text == read.text &&
          !again.cutAtZero);

    // The display: the text in pieces at the markers, a picture at each marker.
    std::string joined;
    rtf::DocumentBuilder builder;
    rtf::RtfReader reader(builder);
    for (const MarkerPiece& piece : SplitAtMarkers(read.text)) {
        joined += piece.text;
        reader.Feed(piece.text);
        if (!piece.picture)
            continue;
        Check(IsPictureName(*piece.picture));
        joined += Marker(*piece.picture);
        if (!reader.InsertPicture(*piece.picture))
            reader.Feed(Marker(*piece.picture));
    }
    reader.Finish();
    Check(joined == read.text);
    for (const rtf::Paragraph& paragraph : builder.document().paragraphs)
        for (const rtf::Run& run : paragraph)
            if (run.kind == rtf::Run::Kind::Picture)
                Check(rtf::IsValidPictureName(run.text));
    return 0;
}
