#pragma once
// Emoticon pictures in text form. Outside a rich edit control (in a message body on the
// wire, in a transcript, in a message file) a picture is a marker:
//
//   marker = "OBJET200410OBJECT" "<OBJECT>" name "</OBJECT>"
//
// where name is the picture's file name in the picture folder. Only the fifteen names of
// the picture table ever become pictures again; any other name stays visible as text and
// never reaches the file system.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

inline constexpr std::string_view kMarkerPrefix = "OBJET200410OBJECT";
inline constexpr std::string_view kObjectOpen = "<OBJECT>";
inline constexpr std::string_view kObjectClose = "</OBJECT>";

// The picture table, in the order of the picker's buttons.
inline constexpr std::array<std::string_view, 15> kPictureNames{
    "49_49.gif",        "48_48.gif",     "what_smile.gif",    "tongue_smile.gif", "teeth_smile.gif",
    "shades_smile.gif", "sad_smile.gif", "regular_smile.gif", "omg_smile.gif",    "50_50.gif",
    "rose.gif",         "star.gif",      "heart.gif",         "thumbs_up.gif",    "kiss.gif",
};

std::string Marker(std::string_view name);

// The table's name for a picker index, or nothing for an index outside 0..14.
std::optional<std::string_view> PictureNameAt(int index);
bool IsPictureName(std::string_view name);

// A stretch of RTF text, then (except for the last piece) one picture that stood there as
// a marker.
struct MarkerPiece {
    std::string_view text;
    std::optional<std::string_view> picture;
};

// Cuts raw RTF text at every complete marker whose name is in the picture table, in text
// order. Markers with other names stay inside the text. A "<OBJECT>" with no later
// "</OBJECT>" ends the search: the rest is text. The views point into `rtf`.
std::vector<MarkerPiece> SplitAtMarkers(std::string_view rtf);
// The same into `pieces` (emptied first), which keeps its room from one call to the next.
void SplitAtMarkers(std::string_view rtf, std::vector<MarkerPiece>& pieces);

}  // namespace chat
