/*
 * Keeps a list of byte-string names, shown through big5::ToQString and stored with their exact
 * bytes under an item data role. When sorted, Add places each name with a binary search over
 * CompareNames, which NextUnit feeds one character at a time as a comparable number. Selection
 * signals reach listeners only for user actions: every change made through the class runs inside a
 * QuietScope that raises m_quiet, which the itemSelectionChanged handler checks.
 */
#include "SortedListBox.h"

#include "Big5.h"

#include <QByteArray>

namespace chat::platform {

namespace {

// Item data role holding the name's original bytes, so TextAt returns exactly what Add was given
// and never the displayed text.
constexpr int kBytesRole = Qt::UserRole;

bool IsLeadByte(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

// Splits off one character: a lead byte and its trail, or a single byte. `unit` gets a
// comparable value: ASCII letters folded to lower case, double-byte characters above all
// single bytes.
std::size_t NextUnit(std::string_view text, std::size_t pos, unsigned& unit) {
    const auto first = static_cast<unsigned char>(text[pos]);
    if (IsLeadByte(first) && pos + 1 < text.size()) {
        // Adding 0x10000 puts every pair above any single byte (at most 0xFF); bytes 0xA4 0x40
        // give 0x1A440. A lead byte that ends the text falls through and counts as one byte.
        unit = 0x10000u + (unsigned(first) << 8) + static_cast<unsigned char>(text[pos + 1]);
        return 2;
    }
    // Folding, for example, 'B' gives 98, the value of 'b', so the two compare equal here.
    unit = (first >= 'A' && first <= 'Z') ? unsigned(first - 'A' + 'a') : unsigned(first);
    return 1;
}

// Restores the previous flag value rather than false, so a quiet call made inside another quiet
// call does not unmute the outer one.
class QuietScope {
public:
    explicit QuietScope(bool& flag) : m_flag(flag), m_saved(flag) { m_flag = true; }
    ~QuietScope() { m_flag = m_saved; }

private:
    bool& m_flag;
    bool m_saved;
};

}  // namespace

SortedListBox::SortedListBox(QWidget* parent, bool sorted) : QListWidget(parent), m_sorted(sorted) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);  // the order is ours, see CompareNames
    // The selection, not the current row: a mouse press moves the current row before it
    // selects, so a listener asking for the selected row then would find none.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_quiet)
            emit selectionMoved(SelectedIndex());
    });
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { emit entryDoubleClicked(row(item)); });
}

int SortedListBox::CompareNames(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned ua = 0;
        unsigned ub = 0;
        i += NextUnit(a, i, ua);
        j += NextUnit(b, j, ub);
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    // One name ran out with all units equal, so the shorter one, the prefix, sorts first.
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Equal under folding: exact bytes decide, so "Abc" sorts before "abc" because 'A' is 0x41 and
    // 'a' is 0x61.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool SortedListBox::StartsWithNoCase(std::string_view name, std::string_view prefix) {
    std::size_t i = 0;
    std::size_t j = 0;
    // An empty prefix matches every name.
    while (j < prefix.size()) {
        if (i >= name.size())
            return false;
        unsigned un = 0;
        unsigned up = 0;
        i += NextUnit(name, i, un);
        j += NextUnit(prefix, j, up);
        if (un != up)
            return false;
    }
    return true;
}

void SortedListBox::Reset() {
    QuietScope quiet(m_quiet);
    clear();
}

int SortedListBox::Add(std::string_view name) {
    QuietScope quiet(m_quiet);
    int row = count();
    if (m_sorted) {
        // First entry that sorts after `name`: equal names keep their order of adding.
        int low = 0;
        int high = count();
        // Upper bound: for the list ["a","b","b"], adding "b" ends with low 3, after both existing
        // entries.
        while (low < high) {
            const int mid = (low + high) / 2;
            if (CompareNames(TextAt(mid), name) <= 0)
                low = mid + 1;
            else
                high = mid;
        }
        row = low;
    }
    auto* item = new QListWidgetItem(big5::ToQString(name));
    item->setData(kBytesRole, QByteArray(name.data(), qsizetype(name.size())));
    insertItem(row, item);
    return row;
}

int SortedListBox::FindPrefix(std::string_view prefix, int startAfter) const {
    const int n = count();
    if (n == 0)
        return -1;
    // An out-of-range startAfter, including the default -1, searches from index 0. With n 5 and
    // startAfter 3, the order is 4, 0, 1, 2, 3.
    const int first = (startAfter < 0 || startAfter >= n) ? 0 : startAfter + 1;
    for (int k = 0; k < n; ++k) {
        const int index = (first + k) % n;
        if (StartsWithNoCase(TextAt(index), prefix))
            return index;
    }
    return -1;
}

int SortedListBox::SelectedIndex() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.constFirst());
}

void SortedListBox::SetSelectedIndex(int index) {
    QuietScope quiet(m_quiet);
    if (index < 0 || index >= count()) {
        clearSelection();
        // Clears the current row as well, so keyboard navigation does not resume from the old
        // entry.
        setCurrentRow(-1);
        return;
    }
    setCurrentRow(index);
}

std::string SortedListBox::TextAt(int index) const {
    const QListWidgetItem* entry = item(index);
    if (entry == nullptr)
        return {};
    const QByteArray bytes = entry->data(kBytesRole).toByteArray();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

std::string SortedListBox::SelectedText() const {
    return TextAt(SelectedIndex());
}

void SortedListBox::focusOutEvent(QFocusEvent* event) {
    // The base handler runs first, so listeners already see the list without focus.
    QListWidget::focusOutEvent(event);
    emit focusLost();
}

}  // namespace chat::platform
