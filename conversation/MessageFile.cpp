#include "MessageFile.h"

#include "Big5.h"
#include "CommonDialogs.h"
#include "RegularFile.h"

#include <QFile>
#include <QSaveFile>

namespace chat {

namespace {

constexpr std::string_view kCannotSave = "\xb5L\xaak\xc0x\xa6s\xc0\xc9\xae\xd7: ";  // 無法儲存檔案:
constexpr std::string_view kCannotOpen =
    "\xb5L\xaak\xb6}\xb1\xd2\xc0\xc9\xae\xd7: ";                           // 無法開啟檔案:
constexpr std::string_view kTooLarge = "\xc0\xc9\xae\xd7\xa4\xd3\xa4j: ";  // 檔案太大:
constexpr std::string_view kNotMessageFile = "\xa4\xa3\xacO\xb0T\xae\xa7\xc0\xc9: ";  // 不是訊息檔:
// 檔案含有零位元組, 只顯示其前的內容:
constexpr std::string_view kZeroByte =
    "\xc0\xc9\xae\xd7\xa7t\xa6\xb3\xb9s\xa6\xec\xa4\xb8\xb2\xd5, "
    "\xa5u\xc5\xe3\xa5\xdc\xa8\xe4\xab"
    "e\xaa\xba\xa4\xba\xae"
    "e: ";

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
        Report(owner, kCannotSave, path, why);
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
        Report(owner, kCannotOpen, path, why);
        return std::nullopt;
    }
    if (file.size() > kMaxMessageFileBytes) {
        Report(owner, kTooLarge, path, {});
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxMessageFileBytes + 1);
    why = file.error() != QFileDevice::NoError ? file.errorString() : QString();
    MessageFileText read =
        ReadMessageFileBytes(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (read.verdict == MessageFileText::Verdict::TooLarge) {
        Report(owner, kTooLarge, path, why);
        return std::nullopt;
    }
    if (file.error() != QFileDevice::NoError) {
        Report(owner, kCannotOpen, path, why);
        return std::nullopt;
    }
    if (read.verdict == MessageFileText::Verdict::NotMessageFile) {
        Report(owner, kNotMessageFile, path, {});
        return std::nullopt;
    }
    // The user is told that the text after a zero byte is not shown.
    if (read.cutAtZero)
        Report(owner, kZeroByte, path, {});
    return std::move(read.text);
}

bool SaveMessageFile(QWidget* owner, std::string_view document) {
    const auto path = platform::GetSaveFilePath(owner);
    return path && WriteMessageFile(owner, *path, document);
}

std::optional<std::string> OpenMessageFile(QWidget* owner) {
    const auto path = platform::GetOpenFilePath(owner);
    if (!path)
        return std::nullopt;
    return ReadMessageFile(owner, *path);
}

}  // namespace chat
