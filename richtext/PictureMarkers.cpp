/*
 * Writes, recognises and cuts out emoticon picture markers in raw RTF text. Marker builds one
 * marker for a name, and the table lookups decide which names count as pictures. SplitAtMarkers
 * walks the text once and cuts it at each complete marker whose name passes IsPictureName. The
 * overload that returns a vector hands its work to the one that fills a caller's vector.
 */
#include "PictureMarkers.h"

#include <algorithm>

namespace chat {

std::string Marker(std::string_view name) {
    std::string marker;
    // The final length is known in advance, so the four appends need only one allocation.
    marker.reserve(kMarkerPrefix.size() + kObjectOpen.size() + name.size() + kObjectClose.size());
    marker.append(kMarkerPrefix).append(kObjectOpen).append(name).append(kObjectClose);
    return marker;
}

std::optional<std::string_view> PictureNameAt(int index) {
    if (index < 0 || index >= int(kPictureNames.size()))
        return std::nullopt;
    return kPictureNames[std::size_t(index)];
}

bool IsPictureName(std::string_view name) {
    return std::find(kPictureNames.begin(), kPictureNames.end(), name) != kPictureNames.end();
}

std::vector<MarkerPiece> SplitAtMarkers(std::string_view rtf) {
    std::vector<MarkerPiece> pieces;
    SplitAtMarkers(rtf, pieces);
    return pieces;
}

void SplitAtMarkers(std::string_view rtf, std::vector<MarkerPiece>& pieces) {
    pieces.clear();
    std::size_t textStart = 0;  // start of the text not yet handed out
    std::size_t searchFrom = 0;
    while (true) {
        const std::size_t open = rtf.find(kObjectOpen, searchFrom);
        if (open == std::string_view::npos)
            break;
        const std::size_t nameStart = open + kObjectOpen.size();
        const std::size_t close = rtf.find(kObjectClose, nameStart);
        if (close == std::string_view::npos)
            break;  // an unfinished marker ends the search
        const std::string_view name = rtf.substr(nameStart, close - nameStart);
        // The prefix must sit right before "<OBJECT>" and start no earlier than textStart, so that
        // bytes already handed out as an earlier marker are never read as this one's prefix.
        const bool prefixed =
            open >= kMarkerPrefix.size() &&
            rtf.substr(open - kMarkerPrefix.size(), kMarkerPrefix.size()) == kMarkerPrefix &&
            open - kMarkerPrefix.size() >= textStart;
        // The search moves past this "</OBJECT>" even when the marker stays text, so the same
        // closing tag is never paired with a later "<OBJECT>".
        searchFrom = close + kObjectClose.size();
        if (!prefixed || !IsPictureName(name))
            continue;  // stays text
        const std::size_t markerStart = open - kMarkerPrefix.size();
        pieces.push_back({rtf.substr(textStart, markerStart - textStart), name});
        textStart = searchFrom;
    }
    // The last piece is always added, with no picture, even when its text is empty. For example,
    // "ab" + Marker("star.gif") + "c" gives {"ab", "star.gif"} and {"c", none}.
    pieces.push_back({rtf.substr(textStart), std::nullopt});
}

}  // namespace chat
