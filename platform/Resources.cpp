/*
 * Serves the string table and pictures from the embedded resources. Strings come from one JSON
 * table decoded once into a static hash; pictures are loaded afresh on each call.
 */
#include "Resources.h"

#include "Big5.h"
#include "DialogTemplate.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace chat::platform {

namespace {

// The string table is read once; it is small and never changes during a run.
const QHash<int, std::string>& StringTable() {
    // Built once on first use. If the resource cannot be read, the table stays empty for the whole
    // run, and JSON that fails to parse also gives an empty object.
    static const QHash<int, std::string> table = [] {
        QHash<int, std::string> strings;
        QByteArray json;
        QString error;
        if (!ReadResource(QStringLiteral(":/strings/strings.json"), json, error))
            return strings;
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool isNumber = false;
            const int id = it.key().toInt(&isNumber);
            std::string bytes;
            // Skipped without notice: a key that is not a number, a value that is not a string, or
            // text outside code page 950. LoadString then returns empty for those ids.
            if (isNumber && it.value().isString() &&
                big5::FromQString(it.value().toString(), bytes))
                strings.insert(id, bytes);
        }
        return strings;
    }();
    return table;
}

QPixmap LoadPicture(const QString& path) {
    // A picture missing from the build gives a null pixmap.
    if (!QFile::exists(path))
        return {};
    return QPixmap(path);
}

}  // namespace

std::string LoadString(int id) {
    // An unknown id yields a default-constructed, empty string.
    return StringTable().value(id);
}

QPixmap LoadBitmap(int id) {
    return LoadPicture(QStringLiteral(":/bitmaps/%1.png").arg(id));
}

QPixmap LoadIcon(int id) {
    return LoadPicture(QStringLiteral(":/icons/%1.png").arg(id));
}

}  // namespace chat::platform
