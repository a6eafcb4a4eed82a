#pragma once
// The list box of the room, user and member lists: entries are code page 950 names, kept
// in sorted order as they are added.
//
// Sort order (CompareNames): names are compared character by character; an ASCII letter
// counts as its lower-case form, a double-byte Big5 character compares by its two bytes
// (Big5 orders the common characters by stroke count), and ASCII comes before double-byte
// characters. Names equal under that order are ordered by their exact bytes, so the order
// is total and does not depend on the order of adding. The trail byte of a double-byte
// character is never case-folded, even where it looks like an ASCII letter.

#include <QListWidget>

#include <string>
#include <string_view>

namespace chat::platform {

class SortedListBox : public QListWidget {
    Q_OBJECT
public:
    explicit SortedListBox(QWidget* parent = nullptr, bool sorted = true);

    // Empties the list.
    void Reset();
    // Adds `name` at its sorted place (at the end when the list is not sorted); returns
    // the index where it landed.
    int Add(std::string_view name);
    // Index of the first entry, searching the whole list from the one after `startAfter`
    // and wrapping round, that begins with `prefix` regardless of ASCII case; -1 when none.
    int FindPrefix(std::string_view prefix, int startAfter = -1) const;

    int Count() const { return count(); }
    // Selected entry, or -1.
    int SelectedIndex() const;
    void SetSelectedIndex(int index);
    // Text of entry `index` (its exact bytes); empty when out of range.
    std::string TextAt(int index) const;
    // Text of the selected entry; empty when nothing is selected.
    std::string SelectedText() const;

    // Negative, zero or positive as `a` sorts before, with or after `b` (see above).
    static int CompareNames(std::string_view a, std::string_view b);
    // True when `name` begins with `prefix` regardless of ASCII case.
    static bool StartsWithNoCase(std::string_view name, std::string_view prefix);

signals:
    // The user moved the selection (not sent for changes made through this class).
    void selectionMoved(int index);
    // The user double-clicked an entry.
    void entryDoubleClicked(int index);
    // The list lost the keyboard focus.
    void focusLost();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_sorted;
    bool m_quiet = false;  // set while this class itself changes the list
};

}  // namespace chat::platform
