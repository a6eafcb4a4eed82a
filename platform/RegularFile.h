#pragma once
// Opening a file that the user or a folder named, for reading, without ever blocking the
// thread that asks. Only a regular file is opened: a named pipe would wait in open() for a
// writer and then feed whatever that writer sends, a device such as /dev/zero never ends,
// and a folder has no content; all of them are refused with a reason.

#include <QFile>
#include <QString>

namespace chat::platform {

// Opens `path` into `file` (read only) when it is a regular file, following symbolic links.
// Otherwise `file` stays closed and `error` (when given) says why, in words for the user.
bool OpenRegularFile(const QString& path, QFile& file, QString* error = nullptr);

}  // namespace chat::platform
