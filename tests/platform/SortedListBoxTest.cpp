// The sorted list box: order of Big5 names, prefix search without regard to case, the
// selection and its notifications.
#include "SortedListBox.h"
#include "B5.h"
#include "FakePresenter.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace chat::platform {
namespace {

using chat::testing::B5;

// Reads every entry through TextAt, in index order, so the comparison is on the bytes kept rather
// than on the displayed text.
std::vector<std::string> Contents(const SortedListBox& list) {
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i)
        names.push_back(list.TextAt(i));
    return names;
}

// Each row fills a new list, adding names in the row's order. Names equal but for case fall back
// to their bytes, so "ABC" sorts before "abc" because 0x41 is less than 0x61. A shorter prefix
// comes before its extensions, and "b1" sorts before "b10" because '1' is the lower byte.
TEST(SortedListBox, KeepsNamesInOrder) {
    struct Row {
        const char* what;
        std::vector<std::string> added;
        std::vector<std::string> sorted;
    };
    const Row rows[] = {
        {"ASCII without regard to case",
         {"bob", "Alice", "carol", "Dave"},
         {"Alice", "bob", "carol", "Dave"}},
        {"names equal but for case: by their bytes, whatever the order of adding",
         {"abc", "Abc", "ABC", "abc"},
         {"ABC", "Abc", "abc", "abc"}},
        {"shorter prefix first", {"ann", "an", "a"}, {"a", "an", "ann"}},
        {"ASCII before Chinese", {B5("王"), "zed", "Amy"}, {"Amy", "zed", B5("王")}},
        {"Chinese by Big5 code (stroke order)",
         {B5("丁"), B5("一"), B5("乙")},
         {B5("一"), B5("乙"), B5("丁")}},
        // 乙 is A4 41 and 兀 is A4 61: a trail byte that looks like "A" must not fold to "a",
        // or "乙b" would sort after "兀a".
        {"trail bytes are not folded", {B5("兀a"), B5("乙b")}, {B5("乙b"), B5("兀a")}},
        {"digits and punctuation by code", {"b2", "b10", "b_", "b1"}, {"b1", "b10", "b2", "b_"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SortedListBox list;
        for (const std::string& name : row.added)
            list.Add(name);
        EXPECT_EQ(Contents(list), row.sorted);
    }
}

// Add returns the index after insertion: "m" gets 0, "z" gets 1, "A" gets 0 and pushes the others
// down, and "n" gets 2. The invalid bytes land at 3, between "n" and "z", and come back unchanged.
// Indexes outside the list give an empty string.
TEST(SortedListBox, AddReturnsWhereTheNameLandedAndKeepsItsBytes) {
    SortedListBox list;
    EXPECT_EQ(list.Add("m"), 0);
    EXPECT_EQ(list.Add("z"), 1);
    EXPECT_EQ(list.Add("A"), 0);
    EXPECT_EQ(list.Add("n"), 2);
    const std::string broken = "x\xff\x81";  // not valid Big5: kept byte for byte
    EXPECT_EQ(list.Add(broken), 3);
    EXPECT_EQ(list.TextAt(3), broken);
    // The item's displayed text is a QString, separate from the bytes TextAt returns.
    EXPECT_EQ(list.item(1)->text(), QStringLiteral("m"));
    EXPECT_EQ(list.TextAt(5), "");
    EXPECT_EQ(list.TextAt(-1), "");

    // Passing false turns sorting off, so entries keep the order they were added in.
    SortedListBox unsorted(nullptr, false);
    unsorted.Add("b");
    unsorted.Add("a");
    EXPECT_EQ(Contents(unsorted), (std::vector<std::string>{"b", "a"}));

    list.Reset();
    EXPECT_EQ(list.Count(), 0);
}

// FindPrefix searches from the entry after startAfter and wraps round. With "b", starting after 1
// finds 2, and starting after 2 wraps back to 1. "alpha" starting after 3 wraps to 0, an empty
// prefix matches the first entry, a start of 99 behaves like a search from the top, and an empty
// list gives -1.
TEST(SortedListBox, FindsPrefixWithoutRegardToCase) {
    SortedListBox list;
    for (const std::string& name : {std::string("alpha"), std::string("Beta"), std::string("bravo"),
                                    B5("聊天室"), B5("聊天"), std::string("charlie")})
        list.Add(name);
    // alpha, Beta, bravo, charlie, 聊天, 聊天室
    struct Row {
        std::string prefix;
        int startAfter;
        int expected;
    };
    const Row rows[] = {
        {"b", -1, 1},      {"B", -1, 1},         {"BR", -1, 2},     {"b", 1, 2},
        {"b", 2, 1},  // wraps round
        {"alpha", 3, 0},   {"alphabet", -1, -1}, {"delta", -1, -1}, {B5("聊天室"), -1, 5},
        {B5("聊"), -1, 4}, {"", -1, 0},          {"c", 99, 3},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(list.FindPrefix(row.prefix, row.startAfter), row.expected)
            << "prefix " << row.prefix << " after " << row.startAfter;
    }
    SortedListBox empty;
    EXPECT_EQ(empty.FindPrefix("a"), -1);
}

// The window must be exposed so the mouse events land on items. Selection set by the program does
// not emit selectionMoved, while a click emits it once with the row index. A double-click emits
// entryDoubleClicked with the same index.
TEST(SortedListBox, SelectionAndNotifications) {
    SortedListBox list;
    list.resize(200, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy moved(&list, &SortedListBox::selectionMoved);
    QSignalSpy doubled(&list, &SortedListBox::entryDoubleClicked);
    QSignalSpy lost(&list, &SortedListBox::focusLost);

    list.Add("carol");
    list.Add("alice");
    list.Add("bob");
    EXPECT_EQ(list.SelectedIndex(), -1);
    EXPECT_EQ(list.SelectedText(), "");

    list.SetSelectedIndex(2);
    EXPECT_EQ(list.SelectedText(), "carol");
    list.Add("aaron");  // the selected entry moves down with it
    EXPECT_EQ(list.SelectedIndex(), 3);
    EXPECT_EQ(list.SelectedText(), "carol");
    EXPECT_EQ(moved.count(), 0);  // changes made by the program are not reported

    const QRect second = list.visualItemRect(list.item(1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(list.SelectedText(), "alice");
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 1);

    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(doubled.count(), 1);
    EXPECT_EQ(doubled[0][0].toInt(), 1);

    // Index -1 clears the selection.
    list.SetSelectedIndex(-1);
    EXPECT_EQ(list.SelectedIndex(), -1);

    // Focus must first be inside the list's window. Activating another window then must emit
    // focusLost at least once; more than one signal is accepted.
    QWidget other;
    other.show();
    list.activateWindow();
    list.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&list));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_GE(lost.count(), 1);
}

}  // namespace
}  // namespace chat::platform
