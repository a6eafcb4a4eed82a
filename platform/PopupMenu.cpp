/*
 * Turns a menu resource's JSON into a PopupMenu and shows it through whatever ModalPresenter is
 * installed. Load reads ":/menus/<id>.json" and hands it to Parse, adding the path in front of any
 * message. Parse checks keys strictly and converts every text to code page 950 bytes, so items
 * hold the same bytes as the rest of the program.
 */
#include "PopupMenu.h"

#include "Big5.h"
#include "DialogTemplate.h"
#include "ModalPresenter.h"

#include <QCursor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace chat::platform {

namespace {

// Fails both on a value that is not a string and on one with a character that cannot be encoded;
// `where` tells the reader which item it was.
bool ToBig5(const QJsonValue& value, const QString& where, std::string& out, QString& error) {
    if (!value.isString()) {
        error = where + QStringLiteral(": expected a text");
        return false;
    }
    if (!big5::FromQString(value.toString(), out)) {
        error = where + QStringLiteral(": has a character outside code page 950");
        return false;
    }
    return true;
}

}  // namespace

bool PopupMenu::Parse(const QByteArray& json, PopupMenu& out, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = QStringLiteral("menu: not a JSON object (%1)").arg(parseError.errorString());
        return false;
    }
    const QJsonObject object = document.object();
    // "id" is accepted at the top level, but its value is neither read nor checked.
    for (auto it = object.begin(); it != object.end(); ++it) {
        // "name" only names the ids for the program's code (res/CMakeLists.txt).
        if (it.key() != QLatin1String("id") && it.key() != QLatin1String("name") &&
            it.key() != QLatin1String("popup") && it.key() != QLatin1String("items")) {
            error = QStringLiteral("menu: unknown key \"%1\"").arg(it.key());
            return false;
        }
    }
    // Reset before filling. After a failure, `out` may hold the part of the menu read so far.
    out = PopupMenu{};
    if (!ToBig5(object["popup"], QStringLiteral("menu popup"), out.m_name, error))
        return false;
    if (!object["items"].isArray()) {
        error = QStringLiteral("menu: expected a list of items");
        return false;
    }
    const QJsonArray items = object["items"].toArray();
    for (int i = 0; i < items.size(); ++i) {
        const QString where = QStringLiteral("menu item %1").arg(i);
        // A list entry that is not an object reads as an empty object, which the size check below
        // rejects.
        const QJsonObject item = items[i].toObject();
        if (item["separator"].toBool()) {
            // {"separator": false} is not a separator: it falls through to the item checks and
            // fails there, with 1 key where 2 are expected.
            if (item.size() != 1) {
                error = where + QStringLiteral(": a separator has no id or text");
                return false;
            }
            out.AppendSeparator();
            continue;
        }
        // "name" is optional, so {"id": 5, "text": "X"} must have exactly 2 keys and the same with
        // "name" exactly 3; any extra key fails.
        const qsizetype keys = item.contains("name") ? 3 : 2;
        // Ids must be positive, because 0 is what a dismissed menu returns and what a separator
        // carries.
        if (item.size() != keys || !item["id"].isDouble() || item["id"].toInt() <= 0) {
            error = where + QStringLiteral(": expected { \"id\": positive number, \"text\": ... }");
            return false;
        }
        std::string text;
        if (!ToBig5(item["text"], where + QStringLiteral(" text"), text, error))
            return false;
        out.AppendItem(item["id"].toInt(), text);
    }
    return true;
}

bool PopupMenu::Load(int id, PopupMenu& out, QString& error) {
    const QString path = QStringLiteral(":/menus/%1.json").arg(id);
    QByteArray json;
    if (!ReadResource(path, json, error))
        return false;
    if (!Parse(json, out, error)) {
        error = path + QStringLiteral(": ") + error;
        return false;
    }
    return true;
}

void PopupMenu::AppendSeparator() {
    m_items.push_back(MenuItem{0, {}, true});
}

void PopupMenu::AppendItem(int id, std::string_view text) {
    m_items.push_back(MenuItem{id, std::string(text), false});
}

int TrackPopupMenu(QWidget* owner, const PopupMenu& menu, const QPoint& globalPos) {
    // Routed through the presenter, so offscreen tests can answer in place of a real menu.
    return Presenter().TrackMenu(owner, menu, globalPos);
}

int TrackPopupMenu(QWidget* owner, const PopupMenu& menu) {
    // The cursor position is read at the moment of the call.
    return TrackPopupMenu(owner, menu, QCursor::pos());
}

}  // namespace chat::platform
