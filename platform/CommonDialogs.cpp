/*
 * Implements the modal boxes on top of the installed presenter, plus the helpers that shape their
 * input and output. File dialogs share one remembered folder. MakeRequest starts a dialog there,
 * and Finish turns the answer into a cleaned absolute path, adds the default extension and stores
 * the folder for the next dialog. Saving loops until the user cancels, picks a new file or agrees
 * to replace an existing one. Texts in code page 950 go through big5::ToQString before reaching
 * Qt.
 */
#include "CommonDialogs.h"

#include "Big5.h"
#include "ModalPresenter.h"
#include "Texts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

namespace chat::platform {

namespace {

// The folder the next file dialog starts in: where the user chose a file last time. Kept
// here rather than in the working directory, which stays where start-up left it.
QString& LastFolder() {
    // Process-wide and shared by open and save dialogs; it stays empty until the first file is
    // chosen.
    static QString folder;
    return folder;
}

QString StartFolder() {
    // Before any file has been chosen, dialogs start in the current working directory.
    return LastFolder().isEmpty() ? QDir::currentPath() : LastFolder();
}

FileDialogRequest MakeRequest(FileDialogRequest::Mode mode, std::string_view filter,
                              std::string_view extension, const QString& startIn = {}) {
    FileDialogRequest request;
    request.mode = mode;
    request.filter = ToQtFilter(filter);
    request.defaultSuffix = big5::ToQString(extension);
    // An explicit start folder wins over the remembered one.
    request.directory = startIn.isEmpty() ? StartFolder() : startIn;
    return request;
}

QString Finish(const QString& answer, std::string_view extension, const QString& startIn = {}) {
    // A relative answer is resolved against the same folder the dialog started in, and cleanPath
    // removes "." and ".." segments.
    const QString path =
        QDir::cleanPath(QDir(startIn.isEmpty() ? StartFolder() : startIn)
                            .absoluteFilePath(WithDefaultExtension(answer, extension)));
    // Stored even when startIn was given, so the next dialog without one starts where this one
    // ended.
    LastFolder() = QFileInfo(path).absolutePath();
    return path;
}

}  // namespace

void ShowMessageBox(QWidget* owner, std::string_view text) {
    Presenter().ShowMessage(owner, big5::ToQString(kApplicationTitle), big5::ToQString(text));
}

QString ToQtFilter(std::string_view filter) {
    const QStringList parts = big5::ToQString(filter).split(QLatin1Char('|'));
    QStringList entries;
    // Items are read as name and pattern pairs, and a trailing name without patterns is dropped.
    // Example: "Message File (*.mg)|*.mg" gives the list "*.mg". The name already ends in
    // "(*.mg)", so the result is "Message File (*.mg)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString name = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            pattern = pattern.trimmed();
        // Patterns that were only spaces are now empty and are removed here.
        patterns.removeAll(QString());
        if (name.isEmpty() || patterns.isEmpty())
            continue;
        const QString list = patterns.join(QLatin1Char(' '));
        // Qt reads the patterns from the last bracket pair of the name, so a name that
        // already shows its patterns there must not get a second pair.
        if (name.endsWith(QLatin1Char('(') + list + QLatin1Char(')')))
            entries.append(name);
        else
            entries.append(name + QStringLiteral(" (") + list + QLatin1Char(')'));
    }
    // Qt separates the filters with ";;".
    return entries.join(QStringLiteral(";;"));
}

QString WithDefaultExtension(const QString& path, std::string_view extension) {
    if (extension.empty() || path.isEmpty())
        return path;
    const QString name = QFileInfo(path).fileName();
    // A leading dot is a hidden file's name, not an extension.
    if (name.isEmpty() || name.lastIndexOf(QLatin1Char('.')) > 0)
        return path;
    return path + QLatin1Char('.') + big5::ToQString(extension);
}

bool InstallQtTranslations() {
    // One for the life of the program, as the application object keeps only a pointer.
    static QTranslator* installed = nullptr;
    // Later calls report success without loading again.
    if (installed)
        return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    // Loads Qt's "qt" catalogue for the Taiwan Traditional Chinese locale from Qt's own
    // translations folder.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan),
                          QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // On failure the translator is deleted and nothing is recorded, so a later call tries
        // again.
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

std::optional<QString> GetOpenFilePath(QWidget* owner, std::string_view filter,
                                       std::string_view extension, const QString& startIn) {
    const FileDialogRequest request =
        MakeRequest(FileDialogRequest::Mode::Open, filter, extension, startIn);
    const std::optional<QString> answer = Presenter().ChooseFile(owner, request);
    // An empty answer is treated as a cancel.
    if (!answer || answer->isEmpty())
        return std::nullopt;
    return Finish(*answer, extension, startIn);
}

std::optional<QString> GetSaveFilePath(QWidget* owner, std::string_view filter,
                                       std::string_view extension) {
    // Each round shows the dialog again. Because Finish has already stored the folder, a repeated
    // dialog opens where the user last was.
    for (;;) {
        const FileDialogRequest request =
            MakeRequest(FileDialogRequest::Mode::Save, filter, extension);
        const std::optional<QString> answer = Presenter().ChooseFile(owner, request);
        if (!answer || answer->isEmpty())
            return std::nullopt;
        const QString path = Finish(*answer, extension);
        // A file that does not exist yet is returned without asking.
        if (!QFileInfo::exists(path))
            return path;
        const QString question =
            QDir::toNativeSeparators(path) + big5::ToQString(text::kReplaceQuestion);
        // Answering "No" falls through to the next round of the loop.
        if (Presenter().AskYesNo(owner, big5::ToQString(kApplicationTitle), question))
            return path;
    }
}

std::optional<QColor> ChooseColor(QWidget* owner, const QColor& initial) {
    return Presenter().ChooseColor(owner, initial);
}

}  // namespace chat::platform
