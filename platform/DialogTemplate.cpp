/*
 * Turns the JSON text of dialog and toolbar templates into DialogTemplate and ToolbarTemplate
 * values, and loads them from the embedded resources. Small readers each check one value and, on a
 * bad one, return false with a message prefixed by where that value sits; the parse functions
 * chain them with short-circuiting, so the first failure stops the parse and its message is the
 * one reported. Name tables map the style and kind words of the files to flag bits and ControlKind
 * values. The loaders read a resource, parse it, put the path in front of any message and require
 * the parsed id to match the requested one.
 */
#include "DialogTemplate.h"

#include "Big5.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <initializer_list>
#include <string>
#include <utility>

namespace chat::platform {

namespace {

// One entry of a name table: the word used in the files and the bit it sets.
template <class Flag> struct FlagName {
    const char* name;
    Flag flag;
};

// Each name must appear once; ReadFlags tests every entry, so a repeated name would still only OR
// in its bits.
constexpr FlagName<ControlStyle> kControlStyleNames[] = {
    {"password", kStylePassword},   {"multiline", kStyleMultiLine},
    {"readonly", kStyleReadOnly},   {"vscroll", kStyleVScroll},
    {"hscroll", kStyleHScroll},     {"autohscroll", kStyleAutoHScroll},
    {"nohidesel", kStyleNoHideSel}, {"disablenoscroll", kStyleDisableNoScroll},
    {"default", kStyleDefault},     {"ownerdraw", kStyleOwnerDraw},
    {"sort", kStyleSort},           {"notify", kStyleNotify},
    {"center", kStyleCenter},       {"right", kStyleRight},
    {"noprefix", kStyleNoPrefix},
};

constexpr FlagName<WindowStyle> kWindowStyleNames[] = {
    {"popup", kWindowPopup},
    {"visible", kWindowVisible},
    {"caption", kWindowCaption},
    {"sysmenu", kWindowSysMenu},
    {"modalframe", kWindowModalFrame},
    {"minimizebox", kWindowMinimizeBox},
    {"maximizebox", kWindowMaximizeBox},
};

constexpr FlagName<WindowExStyle> kExStyleNames[] = {
    {"appwindow", kExAppWindow},
    {"topmost", kExTopMost},
};

// Shared by ParseControl (word to kind) and ControlKindName (kind to word), so both directions
// always agree.
constexpr std::pair<const char*, ControlKind> kKindNames[] = {
    {"label", ControlKind::Label},     {"bitmap", ControlKind::Bitmap},
    {"icon", ControlKind::Icon},       {"edit", ControlKind::Edit},
    {"button", ControlKind::Button},   {"checkbox", ControlKind::CheckBox},
    {"listbox", ControlKind::ListBox}, {"richedit", ControlKind::RichEdit},
};

// Each reader returns false and fills `error` (prefixed by `where`) on a bad value.
bool CheckKeys(const QJsonObject& object, std::initializer_list<const char*> allowed,
               const QString& where, QString& error) {
    // Every key of the object must be in `allowed`; the first key that is not ends the check with
    // its name in the message.
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool known = false;
        for (const char* key : allowed)
            known = known || it.key() == QLatin1String(key);
        if (!known) {
            error = where + QStringLiteral(": unknown key \"%1\"").arg(it.key());
            return false;
        }
    }
    return true;
}

bool ReadInt(const QJsonValue& value, const QString& where, int& out, QString& error) {
    // A non-number fails the first test; a fraction such as 2.5 does not read back as the same
    // int, so it fails the second.
    if (!value.isDouble() || value.toDouble() != double(value.toInt())) {
        error = where + QStringLiteral(": expected a whole number");
        return false;
    }
    out = value.toInt();
    return true;
}

bool ReadInts(const QJsonValue& value, int count, const QString& where, int* out, QString& error) {
    const QJsonArray array = value.toArray();
    // A non-array gives an empty array here, so both a wrong type and a wrong length give the same
    // message.
    if (!value.isArray() || array.size() != count) {
        error = where + QStringLiteral(": expected %1 whole numbers").arg(count);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!ReadInt(array[i], where, out[i], error))
            return false;
    }
    return true;
}

// Texts of the templates end up in widgets of a program whose every text is code page
// 950, so a text that code page cannot hold is a mistake in the data.
bool ReadText(const QJsonValue& value, const QString& where, QString& out, QString& error) {
    if (!value.isString()) {
        error = where + QStringLiteral(": expected a text");
        return false;
    }
    out = value.toString();
    // The converted bytes are thrown away; only whether the conversion succeeds matters.
    std::string bytes;
    if (!big5::FromQString(out, bytes)) {
        error = where + QStringLiteral(": \"%1\" has a character outside code page 950").arg(out);
        return false;
    }
    return true;
}

template <class Flag, std::size_t N>
bool ReadFlags(const QJsonValue& value, const FlagName<Flag> (&names)[N], const QString& where,
               std::uint32_t& out, QString& error) {
    out = 0;
    // A missing list means no styles, so `out` stays 0.
    if (value.isUndefined())
        return true;
    if (!value.isArray()) {
        error = where + QStringLiteral(": expected a list of style names");
        return false;
    }
    for (const QJsonValue& item : value.toArray()) {
        // A non-string item reads as an empty name, matches no entry and is reported as an unknown
        // style.
        const QString name = item.toString();
        bool found = false;
        for (const auto& entry : names) {
            if (name == QLatin1String(entry.name)) {
                out |= entry.flag;
                found = true;
            }
        }
        if (!found) {
            error =
                where + QStringLiteral(": unknown style \"%1\"").arg(item.toVariant().toString());
            return false;
        }
    }
    return true;
}

bool ReadBool(const QJsonValue& value, bool fallback, const QString& where, bool& out,
              QString& error) {
    // A missing key takes the fallback; a present key must be a real JSON boolean, not 0 or 1.
    if (value.isUndefined()) {
        out = fallback;
        return true;
    }
    if (!value.isBool()) {
        error = where + QStringLiteral(": expected true or false");
        return false;
    }
    out = value.toBool();
    return true;
}

bool ReadObject(const QByteArray& json, QJsonObject& out, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The offset is the byte position in `json` where the parser stopped.
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("not valid JSON at offset %1: %2")
                    .arg(parseError.offset)
                    .arg(parseError.errorString());
        return false;
    }
    // Valid JSON whose top level is an array or a scalar is still refused.
    if (!document.isObject()) {
        error = QStringLiteral("expected a JSON object");
        return false;
    }
    out = document.object();
    return true;
}

bool ParseControl(const QJsonValue& value, int index, ControlTemplate& control, QString& error) {
    // Messages name the control by its index in the list until its id is known, then by both.
    QString where = QStringLiteral("control %1").arg(index);
    if (!value.isObject()) {
        error = where + QStringLiteral(": expected an object");
        return false;
    }
    const QJsonObject object = value.toObject();
    if (!CheckKeys(object,
                   {"id", "name", "kind", "caption", "rect", "bitmap", "icon", "styles", "visible",
                    "enabled"},
                   where, error))
        return false;
    // The id is optional; without it the control keeps kNoId.
    if (object.contains("id")) {
        if (!ReadInt(object["id"], where + QStringLiteral(" id"), control.id, error))
            return false;
        // Ids must fit in 16 bits, so 0..65535 are accepted and 65536 is refused.
        if (control.id < 0 || control.id > 0xFFFF) {
            error = where + QStringLiteral(": id %1 is out of range").arg(control.id);
            return false;
        }
        where = QStringLiteral("control %1 (id %2)").arg(index).arg(control.id);
    }

    // A missing kind reads as an empty text and so is reported as unknown kind "".
    const QString kind = object["kind"].toString();
    bool kindFound = false;
    // Kind words are unique, so at most one entry matches even though the loop does not stop
    // early.
    for (const auto& [name, k] : kKindNames) {
        if (kind == QLatin1String(name)) {
            control.kind = k;
            kindFound = true;
        }
    }
    if (!kindFound) {
        error = where + QStringLiteral(": unknown kind \"%1\"").arg(kind);
        return false;
    }

    // The caption is optional; without it the control keeps an empty text.
    if (object.contains("caption") &&
        !ReadText(object["caption"], where + QStringLiteral(" caption"), control.caption, error))
        return false;

    int rect[4];
    if (!ReadInts(object["rect"], 4, where + QStringLiteral(" rect"), rect, error))
        return false;
    // x and y may be 0, width and height must be at least 1: [0, 0, 1, 1] passes, [0, 0, 0, 8]
    // fails.
    if (rect[0] < 0 || rect[1] < 0 || rect[2] <= 0 || rect[3] <= 0) {
        error = where + QStringLiteral(": rect needs x, y >= 0 and a positive size");
        return false;
    }
    control.rect = QRect(rect[0], rect[1], rect[2], rect[3]);

    // Only a bitmap takes the "bitmap" key and only an icon the "icon" key; every other kind takes
    // neither.
    const char* pictureKey = control.kind == ControlKind::Bitmap ? "bitmap"
                             : control.kind == ControlKind::Icon ? "icon"
                                                                 : nullptr;
    // For kind "bitmap", an "icon" key is an error; for kind "label", either key is.
    for (const char* key : {"bitmap", "icon"}) {
        if (object.contains(key) && (pictureKey == nullptr || qstrcmp(key, pictureKey) != 0)) {
            error = where + QStringLiteral(": \"%1\" does not belong to kind \"%2\"")
                                .arg(QLatin1String(key), kind);
            return false;
        }
    }
    // For a picture kind the picture id is required: a missing key is not a number and fails
    // ReadInt.
    if (pictureKey != nullptr) {
        if (!ReadInt(object[pictureKey], where + QLatin1Char(' ') + QLatin1String(pictureKey),
                     control.picture, error))
            return false;
    }

    // Styles come last and are optional; visible and enabled default to true when absent.
    return ReadFlags(object["styles"], kControlStyleNames, where, control.styles, error) &&
           ReadBool(object["visible"], true, where + QStringLiteral(" visible"), control.visible,
                    error) &&
           ReadBool(object["enabled"], true, where + QStringLiteral(" enabled"), control.enabled,
                    error);
}

}  // namespace

// kNoId is refused up front, so the many controls without an id are never returned.
const ControlTemplate* DialogTemplate::Find(int controlId) const {
    if (controlId == kNoId)
        return nullptr;
    // Linear search in template order; the parser keeps ids unique, so the first match is the only
    // one.
    for (const ControlTemplate& control : controls) {
        if (control.id == controlId)
            return &control;
    }
    return nullptr;
}

const char* ControlKindName(ControlKind kind) {
    for (const auto& [name, k] : kKindNames) {
        if (k == kind)
            return name;
    }
    // Reached only for a value that is not in kKindNames.
    return "?";
}

// Reads the dialog fields in order id, caption, size, font, styles, controls; the first bad field
// ends the parse.
bool ParseDialogTemplate(const QByteArray& json, DialogTemplate& out, QString& error) {
    QJsonObject parsed;
    if (!ReadObject(json, parsed, error))
        return false;
    // Read through a const object: a missing key must read as undefined, not be created.
    const QJsonObject& object = parsed;
    const QString where = QStringLiteral("dialog");
    if (!CheckKeys(object,
                   {"id", "name", "caption", "size", "font", "styles", "exStyles", "controls"},
                   where, error))
        return false;
    // Resetting `out` keeps a reused value from carrying controls of an earlier parse into this
    // one.
    out = DialogTemplate{};
    int size[2];
    if (!ReadInt(object["id"], where + QStringLiteral(" id"), out.id, error) ||
        !ReadText(object["caption"], where + QStringLiteral(" caption"), out.caption, error) ||
        !ReadInts(object["size"], 2, where + QStringLiteral(" size"), size, error))
        return false;
    // [0, 100] is refused; both sides need at least one dialog unit.
    if (size[0] <= 0 || size[1] <= 0) {
        error = where + QStringLiteral(" size: must be positive");
        return false;
    }
    out.size = QSize(size[0], size[1]);

    // Read as a local object so the nested keys can be checked like the top level.
    const QJsonObject font = object["font"].toObject();
    if (!object["font"].isObject() ||
        !CheckKeys(font, {"face", "points"}, where + QStringLiteral(" font"), error) ||
        !ReadText(font["face"], where + QStringLiteral(" font face"), out.fontFace, error) ||
        !ReadInt(font["points"], where + QStringLiteral(" font points"), out.fontPoints, error)) {
        // A font that is not an object fails before any reader has written a message, so this
        // general one fills in.
        if (error.isEmpty())
            error = where + QStringLiteral(" font: expected { \"face\": ..., \"points\": ... }");
        return false;
    }
    // An empty face passes ReadText, so it is refused here together with a point size of 0 or
    // less.
    if (out.fontFace.isEmpty() || out.fontPoints <= 0) {
        error = where + QStringLiteral(" font: needs a face and a positive size");
        return false;
    }

    if (!ReadFlags(object["styles"], kWindowStyleNames, where, out.styles, error) ||
        !ReadFlags(object["exStyles"], kExStyleNames, where, out.exStyles, error))
        return false;

    if (!object["controls"].isArray()) {
        error = where + QStringLiteral(": expected a list of controls");
        return false;
    }
    const QJsonArray controls = object["controls"].toArray();
    // Ids seen so far; controls without an id never enter it and may repeat freely.
    QSet<int> seen;
    for (int i = 0; i < controls.size(); ++i) {
        ControlTemplate control;
        if (!ParseControl(controls[i], i, control, error))
            return false;
        // Two controls with id 1000 fail at the second one, naming its index.
        if (control.id != kNoId) {
            if (seen.contains(control.id)) {
                error = QStringLiteral("control %1: id %2 is used twice").arg(i).arg(control.id);
                return false;
            }
            seen.insert(control.id);
        }
        out.controls.push_back(std::move(control));
    }
    return true;
}

bool ParseToolbarTemplate(const QByteArray& json, ToolbarTemplate& out, QString& error) {
    QJsonObject parsed;
    if (!ReadObject(json, parsed, error))
        return false;
    const QJsonObject& object = parsed;
    const QString where = QStringLiteral("toolbar");
    if (!CheckKeys(object, {"id", "bitmap", "buttonSize", "commands"}, where, error))
        return false;
    // As for dialogs, the reset keeps old commands out of the new list.
    out = ToolbarTemplate{};
    int size[2];
    if (!ReadInt(object["id"], where + QStringLiteral(" id"), out.id, error) ||
        !ReadInt(object["bitmap"], where + QStringLiteral(" bitmap"), out.bitmap, error) ||
        !ReadInts(object["buttonSize"], 2, where + QStringLiteral(" buttonSize"), size, error))
        return false;
    if (size[0] <= 0 || size[1] <= 0) {
        error = where + QStringLiteral(" buttonSize: must be positive");
        return false;
    }
    out.buttonSize = QSize(size[0], size[1]);
    // A missing or non-array value converts to an empty array, which the next test refuses along
    // with a truly empty list.
    const QJsonArray commands = object["commands"].toArray();
    if (!object["commands"].isArray() || commands.isEmpty()) {
        error = where + QStringLiteral(": expected a non-empty list of command ids");
        return false;
    }
    for (const QJsonValue& value : commands) {
        int command = 0;
        if (!ReadInt(value, where + QStringLiteral(" commands"), command, error))
            return false;
        out.commands.push_back(command);
    }
    return true;
}

// Works for Qt resource paths (":/...") as well as ordinary files; the message carries the open
// error text.
bool ReadResource(const QString& path, QByteArray& out, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
        return false;
    }
    out = file.readAll();
    return true;
}

// Template 101 is read from ":/templates/101.json"; a parse message then reads
// ":/templates/101.json: control 3 (id 1000): ...".
bool LoadDialogTemplate(int id, DialogTemplate& out, QString& error) {
    const QString path = QStringLiteral(":/templates/%1.json").arg(id);
    QByteArray json;
    if (!ReadResource(path, json, error))
        return false;
    if (!ParseDialogTemplate(json, out, error)) {
        error = path + QStringLiteral(": ") + error;
        return false;
    }
    // A file that parses but holds another id is refused, so a template is always the one asked
    // for.
    if (out.id != id) {
        error = path + QStringLiteral(": holds template %1").arg(out.id);
        return false;
    }
    return true;
}

// Same steps as LoadDialogTemplate, under ":/toolbars/".
bool LoadToolbarTemplate(int id, ToolbarTemplate& out, QString& error) {
    const QString path = QStringLiteral(":/toolbars/%1.json").arg(id);
    QByteArray json;
    if (!ReadResource(path, json, error))
        return false;
    if (!ParseToolbarTemplate(json, out, error)) {
        error = path + QStringLiteral(": ") + error;
        return false;
    }
    if (out.id != id) {
        error = path + QStringLiteral(": holds toolbar %1").arg(out.id);
        return false;
    }
    return true;
}

}  // namespace chat::platform
