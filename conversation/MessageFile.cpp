#include "MessageFile.h"

#include "Big5.h"
#include "CommonDialogs.h"
#include "RegularFile.h"
#include "Texts.h"

#include <QFile>
#include <QSaveFile>

namespace chat {

namespace {

void Report(QWidget* owner, std::string_view what, const QString& path, const QString& why) {
    std::string text(what), bytes;
    big5::FromQString(path, bytes);  // a character Big5 lacks shows as "?"
    text += bytes;
    if (!why.isEmpty()) {
        big5::FromQString(why, bytes);
        text += "\n" + bytes;
    }
    platform::ShowMessageBox(owner, text);
}

}  // namespace

bool WriteMessageFile(QWidget* owner, const QString& path, std::string_view document) {
    QSaveFile file(path);
    // Unbuffered, so that a write the disk cuts short shows as a short count here: a buffered
    // write fails only in commit's flush, and commit then still puts the cut file in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(document.data(), qint64(document.size())) != qint64(document.size()) ||
        !file.commit()) {
        const QString why = file.errorString();
        file.cancelWriting();
        Report(owner, text::kCannotSave, path, why);
        return false;
    }
    return true;
}

std::optional<std::string> ReadMessageFile(QWidget* owner, const QString& path) {
    // Only a regular file: a named pipe or a device would hold the window (and with it the
    // whole program) in open() or in an endless read.
    QFile file;
    QString why;
    if (!platform::OpenRegularFile(path, file, &why)) {
        Report(owner, text::kCannotOpen, path, why);
        return std::nullopt;
    }
    if (file.size() > kMaxMessageFileBytes) {
        Report(owner, text::kTooLarge, path, {});
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxMessageFileBytes + 1);
    why = file.error() != QFileDevice::NoError ? file.errorString() : QString();
    MessageFileText read =
        ReadMessageFileBytes(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (read.verdict == MessageFileText::Verdict::TooLarge) {
        Report(owner, text::kTooLarge, path, why);
        return std::nullopt;
    }
    if (file.error() != QFileDevice::NoError) {
        Report(owner, text::kCannotOpen, path, why);
        return std::nullopt;
    }
    if (read.verdict == MessageFileText::Verdict::NotMessageFile) {
        Report(owner, text::kNotMessageFile, path, {});
        return std::nullopt;
    }
    // The user is told that the text after a zero byte is not shown.
    if (read.cutAtZero)
        Report(owner, text::kZeroByte, path, {});
    return std::move(read.text);
}

bool SaveMessageFile(QWidget* owner, std::string_view document) {
    const auto path = platform::GetSaveFilePath(owner);
    return path && WriteMessageFile(owner, *path, document);
}

std::optional<std::string> OpenMessageFile(QWidget* owner) {
    return OpenMessageFile(owner, QString());
}

std::optional<std::string> OpenMessageFile(QWidget* owner, const QString& startIn) {
    const auto path = platform::GetOpenFilePath(owner, platform::kMessageFileFilter,
                                                platform::kMessageFileExtension, startIn);
    if (!path)
        return std::nullopt;
    return ReadMessageFile(owner, *path);
}

}  // namespace chat
