#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chat::platform {

namespace {

bool Fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return false;
}

// Why a file of this type is not opened.
QString NotRegular(mode_t mode) {
    if (S_ISDIR(mode))
        return QString::fromUtf8("這是資料夾, 不是檔案");
    if (S_ISFIFO(mode))
        return QString::fromUtf8("這是具名管線, 不是一般檔案");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QString::fromUtf8("這是裝置, 不是一般檔案");
    return QString::fromUtf8("這不是一般檔案");
}

}  // namespace

bool OpenRegularFile(const QString& path, QFile& file, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    // Looked at before opening, so that no device is even opened (opening some has effects
    // of its own) ...
    struct stat before {};
    if (::stat(native.constData(), &before) != 0)
        return Fail(error, qt_error_string(errno));
    if (!S_ISREG(before.st_mode))
        return Fail(error, NotRegular(before.st_mode));
    // ... and once more after, on what was opened: the name may have been pointed at a pipe
    // in between. O_NONBLOCK keeps the open of a pipe from waiting for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, qt_error_string(errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const QString why = NotRegular(opened.st_mode);
        ::close(fd);
        return Fail(error, why);
    }
    // Reads of a regular file do not block anyway; clear the flag for plain semantics.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const QString why = file.errorString();
        ::close(fd);
        return Fail(error, why);
    }
    return true;
}

}  // namespace chat::platform
