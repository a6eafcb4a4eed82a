#pragma once
// Window layouts as data. Every dialog of the program is described by a template kept as
// JSON under res/templates/ (embedded as ":/templates/<id>.json"): caption, size and
// positions in dialog units, font, window styles and the controls in template order.
// Window classes hold behaviour only and reach their controls by these ids.
//
// Template file grammar (JSON; unknown keys are errors so that a typo cannot pass unseen):
//   dialog  = { "id": int, "caption": text, "size": [cx, cy], "font": { "face": text,
//               "points": int }, "styles": [window style...], "exStyles": [ex style...],
//               "controls": [control...] }
//   control = { "id": int (omitted: no id), "kind": kind, "caption": text,
//               "rect": [x, y, cx, cy], "bitmap": int, "icon": int,
//               "styles": [control style...], "visible": bool, "enabled": bool }
//   kind    = "label" | "bitmap" | "icon" | "edit" | "button" | "checkbox" | "listbox"
//           | "richedit"
// Texts are UTF-8 in the file and must be representable in code page 950.

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace chat::platform {

// Controls without an id (plain labels) carry this one; no control is ever found by it.
inline constexpr int kNoId = -1;

enum class ControlKind {
    Label,     // static text
    Bitmap,    // static picture from ":/bitmaps/<bitmap>.png"
    Icon,      // static picture from ":/icons/<icon>.png"
    Edit,      // single-line or multi-line edit field
    Button,    // push button
    CheckBox,  // two-state check box
    ListBox,   // list box (sorted when it has the "sort" style)
    RichEdit,  // rich edit control, made by the rich edit factory
};

// Control styles, named in the files as given in kControlStyleNames.
enum ControlStyle : std::uint32_t {
    kStylePassword = 1u << 0,         // "password": typed characters hidden
    kStyleMultiLine = 1u << 1,        // "multiline"
    kStyleReadOnly = 1u << 2,         // "readonly"
    kStyleVScroll = 1u << 3,          // "vscroll": vertical scroll bar
    kStyleHScroll = 1u << 4,          // "hscroll"
    kStyleAutoHScroll = 1u << 5,      // "autohscroll": no word wrap, scrolls sideways
    kStyleNoHideSel = 1u << 6,        // "nohidesel": selection stays visible without focus
    kStyleDisableNoScroll = 1u << 7,  // "disablenoscroll": scroll bar always shown
    kStyleDefault = 1u << 8,          // "default": the dialog's default push button
    kStyleOwnerDraw = 1u << 9,        // "ownerdraw": the button paints nothing itself
    kStyleSort = 1u << 10,            // "sort": list box keeps its entries sorted
    kStyleNotify = 1u << 11,          // "notify": list box reports clicks
    kStyleCenter = 1u << 12,          // "center": centred text
    kStyleRight = 1u << 13,           // "right": right-aligned text
    kStyleNoPrefix = 1u << 14,        // "noprefix": "&" in a label is shown as is
};

// Window styles of the dialog itself.
enum WindowStyle : std::uint32_t {
    kWindowPopup = 1u << 0,        // "popup"
    kWindowVisible = 1u << 1,      // "visible"
    kWindowCaption = 1u << 2,      // "caption": title bar
    kWindowSysMenu = 1u << 3,      // "sysmenu": system menu and close box
    kWindowModalFrame = 1u << 4,   // "modalframe": fixed-size dialog frame
    kWindowMinimizeBox = 1u << 5,  // "minimizebox"
    kWindowMaximizeBox = 1u << 6,  // "maximizebox"
};

enum WindowExStyle : std::uint32_t {
    kExAppWindow = 1u << 0,  // "appwindow": own task bar button
    kExTopMost = 1u << 1,    // "topmost"
};

struct ControlTemplate {
    int id = kNoId;
    ControlKind kind = ControlKind::Label;
    QString caption;
    QRect rect;       // dialog units
    int picture = 0;  // bitmap or icon resource id
    std::uint32_t styles = 0;
    bool visible = true;
    bool enabled = true;

    bool Has(ControlStyle style) const { return (styles & style) != 0; }
};

struct DialogTemplate {
    int id = 0;
    QString caption;
    QSize size;  // client area, dialog units
    QString fontFace;
    int fontPoints = 9;
    std::uint32_t styles = 0;
    std::uint32_t exStyles = 0;
    std::vector<ControlTemplate> controls;  // template order = tab order

    bool Has(WindowStyle style) const { return (styles & style) != 0; }
    bool HasEx(WindowExStyle style) const { return (exStyles & style) != 0; }
    // The control with `id`, or nullptr (also for kNoId).
    const ControlTemplate* Find(int id) const;
};

// The toolbar resource: n buttons of one size whose images sit left to right in a strip
// bitmap, each sending its own command id.
struct ToolbarTemplate {
    int id = 0;
    int bitmap = 0;
    QSize buttonSize;
    std::vector<int> commands;
};

// Parsers. On failure they return false, leave `out` unspecified and put a message naming
// the offending field into `error`.
bool ParseDialogTemplate(const QByteArray& json, DialogTemplate& out, QString& error);
bool ParseToolbarTemplate(const QByteArray& json, ToolbarTemplate& out, QString& error);

// Loaders for the embedded resources (the program must link Chat::Res).
bool LoadDialogTemplate(int id, DialogTemplate& out, QString& error);
bool LoadToolbarTemplate(int id, ToolbarTemplate& out, QString& error);

// Reads a whole resource or file; false with a message when it cannot be read.
bool ReadResource(const QString& path, QByteArray& out, QString& error);

const char* ControlKindName(ControlKind kind);

}  // namespace chat::platform
