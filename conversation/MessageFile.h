#pragma once
// Message files (*.mg): the raw bytes of a transcript document, pictures as markers. Saving
// asks for a file with the save dialog and replaces it atomically (a temporary file renamed
// over it), so a failed save never destroys what was there. Opening reads the chosen file
// up to its first zero byte (and says so when there is one); a file that is not an RTF
// document is refused, and so is anything but a regular file (a named pipe or a device
// would hang the program). Every failure is reported in a message box and changes nothing.

#include "MessageFileBytes.h"

#include <optional>
#include <string>
#include <string_view>

class QString;
class QWidget;

namespace chat {

// Runs the save dialog and writes `document`. False when cancelled or failed.
bool SaveMessageFile(QWidget* owner, std::string_view document);
// Runs the open dialog (starting in `startIn` when given) and reads the file. Nothing when
// cancelled or failed.
std::optional<std::string> OpenMessageFile(QWidget* owner);
std::optional<std::string> OpenMessageFile(QWidget* owner, const QString& startIn);

// The file operations themselves, without dialogs. They report failures in a message box.
bool WriteMessageFile(QWidget* owner, const QString& path, std::string_view document);
std::optional<std::string> ReadMessageFile(QWidget* owner, const QString& path);

}  // namespace chat
