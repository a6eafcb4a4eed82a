#pragma once
// The modal boxes that windows call: message box, open and save file dialogs, colour
// chooser. Each goes through the installed ModalPresenter (ModalPresenter.h), so tests can
// answer them. None of them changes the process's working directory: the picture and sound
// folders are fixed at start-up and must not follow the user's browsing.

#include <QColor>
#include <QString>

#include <optional>
#include <string_view>

class QWidget;

namespace chat::platform {

// The application's title on its message boxes.
inline constexpr std::string_view kApplicationTitle = "Client";
// The file dialogs' filter for message files, in the "name|pattern" form.
inline constexpr std::string_view kMessageFileFilter = "Message File (*.mg)|*.mg";
inline constexpr std::string_view kMessageFileExtension = "mg";

// Modal box over `owner` with the application's title, `text` (code page 950) and one OK
// button.
void ShowMessageBox(QWidget* owner, std::string_view text);

// Turns a filter of "name|pattern|name|pattern" pairs (patterns separated by ";") into Qt's
// "name (patterns);;..." form. A name that already ends in its own pattern list in brackets
// is kept as it is. Empty names or patterns are dropped.
QString ToQtFilter(std::string_view filter);

// `path` with ".<extension>" added when its file name has no extension of its own.
QString WithDefaultExtension(const QString& path, std::string_view extension);

// The file to open: an absolute path, or nothing when the user cancelled. The dialog starts
// in `startIn` when it is given, otherwise where the last file dialog ended.
std::optional<QString> GetOpenFilePath(QWidget* owner, std::string_view filter = kMessageFileFilter,
                                       std::string_view extension = kMessageFileExtension,
                                       const QString& startIn = {});

// The file to save into: an absolute path that carries the default extension when the
// user typed none. When that file exists the user is asked before it may be replaced;
// "No" shows the dialog again. Nothing when the user cancelled.
std::optional<QString> GetSaveFilePath(QWidget* owner, std::string_view filter = kMessageFileFilter,
                                       std::string_view extension = kMessageFileExtension);

// Qt's own texts (the buttons, file and colour dialogs, the edit controls' context menus) in
// Traditional Chinese, like the rest of the interface: Qt's translations for zh_TW from its
// translations folder. False, and nothing changes, when they are not installed.
bool InstallQtTranslations();

// The colour the user chose, or nothing on cancel.
std::optional<QColor> ChooseColor(QWidget* owner, const QColor& initial = QColor());

}  // namespace chat::platform
