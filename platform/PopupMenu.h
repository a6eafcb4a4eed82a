#pragma once
// Popup menus: one popup from a menu resource (res/menus/<id>.json), to which a window
// appends its own items before showing it at the cursor. Item texts are code page 950 bytes
// in which "&" marks the keyboard mnemonic ("&&" is a literal "&").
//
// Menu file grammar (JSON; unknown keys are errors):
//   menu = { "id": int, "popup": text, "items": [ { "id": int, "text": text }
//                                                | { "separator": true } ... ] }

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace chat::platform {

struct MenuItem {
    int id = 0;        // command id; 0 for a separator
    std::string text;  // code page 950, with "&" mnemonics
    bool separator = false;
};

class PopupMenu {
public:
    // The popup of menu resource `id`; false with a message when it cannot be loaded.
    static bool Load(int id, PopupMenu& out, QString& error);
    static bool Parse(const QByteArray& json, PopupMenu& out, QString& error);

    void AppendSeparator();
    void AppendItem(int id, std::string_view text);

    const std::string& Name() const { return m_name; }
    const std::vector<MenuItem>& Items() const { return m_items; }

private:
    std::string m_name;
    std::vector<MenuItem> m_items;
};

// Shows `menu` at `globalPos` (normally the cursor position) over `owner` and waits for the
// choice: the chosen item's command id, or 0 when the menu was dismissed. Goes through the
// installed ModalPresenter.
int TrackPopupMenu(QWidget* owner, const PopupMenu& menu, const QPoint& globalPos);
// The same at the current cursor position.
int TrackPopupMenu(QWidget* owner, const PopupMenu& menu);

}  // namespace chat::platform
