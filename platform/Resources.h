#pragma once
// The program's non-layout resources: the string table and the pictures. All are embedded
// from res/ (link Chat::Res); a missing picture is an empty pixmap, never an error box.

#include <QPixmap>

#include <string>

namespace chat::platform {

// String resource `id` as code page 950 bytes; empty when the table has no such string
// (callers treat an empty string as "not there", as the window that adds the about entry
// does).
std::string LoadString(int id);

// Bitmap resource `id` (":/bitmaps/<id>.png") and icon resource `id` (":/icons/<id>.png");
// a null pixmap when the picture is not part of the build.
QPixmap LoadBitmap(int id);
QPixmap LoadIcon(int id);

}  // namespace chat::platform
