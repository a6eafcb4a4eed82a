// The template dialog's operations: the key filter sees every press first and once, modal
// results, modeless cancel only hides, data exchange both ways, control operations.
// Template 900 (tests/fixtures/platform) has edits 10 and 11, check box 20, multi-line edit
// 30, label 40, list 50, a visible default OK (1) and Cancel (2).
#include "TemplateDialog.h"
#include "B5.h"
#include "FakePresenter.h"
#include "SortedListBox.h"
#include "Texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace chat::platform {
namespace {

using chat::testing::B5;
using test::FakePresenter;

// Probe forwards every hook to TemplateDialog, so normal behaviour still happens. Along the way it
// logs each key the filter sees with the control focused at that moment, lets a test decide per
// key whether the filter consumes it, and counts OnInitDialog, OnOK and OnCancel calls.
class Probe : public TemplateDialog {
public:
    // Defaults to template 900, the fixture whose edits, check box, list and OK/Cancel buttons
    // most tests here use.
    explicit Probe(int id = 900) : TemplateDialog(id) {}

    struct Seen {
        int key;
        int focusedId;
    };
    // Gets one entry per FilterKey call; tests check its size to prove the filter ran exactly once
    // per press and not again as the event travelled on to a control or the default button.
    std::vector<Seen> seen;
    // Left empty, the filter passes every key; when set, a true result keeps that key from every
    // control.
    std::function<bool(const QKeyEvent&)> consume;
    int okCount = 0;
    int cancelCount = 0;
    int initCount = 0;

protected:
    // Counting before calling the base keeps the base's initialisation intact; the modal test
    // expects exactly one call per DoModal run.
    void OnInitDialog() override {
        ++initCount;
        TemplateDialog::OnInitDialog();
    }
    bool FilterKey(QKeyEvent& event) override {
        // FocusedControlId is read inside the filter, so tests can check the filter runs while the
        // target control still holds the focus.
        seen.push_back({event.key(), FocusedControlId()});
        // Returns false when no consume function is set, so the key goes on.
        return consume && consume(event);
    }
    // Counting then forwarding means an OK click both raises okCount and lets the base decide
    // whether the dialog ends or hides.
    void OnOK() override {
        ++okCount;
        TemplateDialog::OnOK();
    }
    // Every way of cancelling (button, Escape, close box) is expected to arrive here exactly once.
    void OnCancel() override {
        ++cancelCount;
        TemplateDialog::OnCancel();
    }
};

// Key clicks and focus checks need a shown, active window; the wait fails the test if activation
// never happens.
void ShowActive(QWidget& window) {
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST(TemplateDialog, KeyFilterSeesEachPressOnceBeforeTheControls) {
    struct Row {
        const char* what;
        int focus;
        Qt::Key key;
        bool consume;
        int ok;        // OnOK runs (default button clicked)
        int cancel;    // OnCancel runs
        bool visible;  // afterwards
    };
    // Each row gets a fresh dialog, so the counts start at zero. For example, Enter in edit 10,
    // not consumed: seen holds one entry, okCount becomes 1 and the dialog is hidden.
    const Row rows[] = {
        {"Enter in an edit passes to the default button", 10, Qt::Key_Return, false, 1, 0, false},
        {"Enter in an edit consumed never reaches it", 10, Qt::Key_Return, true, 0, 0, true},
        {"Enter in a multi-line edit is a new line", 30, Qt::Key_Return, false, 0, 0, true},
        {"Escape passes to cancel", 11, Qt::Key_Escape, false, 0, 1, false},
        {"Escape consumed keeps the window", 11, Qt::Key_Escape, true, 0, 0, true},
        {"a key in the list", 50, Qt::Key_Down, false, 0, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Probe dialog;
        ASSERT_TRUE(dialog.Create());
        ShowActive(dialog);
        // The lambda captures row by reference; it lives only as long as the dialog declared in
        // the same loop body, so the reference stays valid.
        dialog.consume = [&](const QKeyEvent& event) {
            return row.consume && event.key() == row.key;
        };
        dialog.FocusControl(row.focus);
        QTest::keyClick(dialog.Control(row.focus), row.key);
        // ASSERT stops this row before seen[0] is read if the filter ran zero times or more than
        // once.
        ASSERT_EQ(dialog.seen.size(), 1u);
        EXPECT_EQ(dialog.seen[0].key, row.key);
        EXPECT_EQ(dialog.seen[0].focusedId, row.focus);
        EXPECT_EQ(dialog.okCount, row.ok);
        EXPECT_EQ(dialog.cancelCount, row.cancel);
        EXPECT_EQ(dialog.isVisible(), row.visible);
    }
}

TEST(TemplateDialog, KeysTheFilterPassesReachTheControl) {
    Probe dialog;
    ASSERT_TRUE(dialog.Create());
    ShowActive(dialog);
    // Only X is swallowed; every other key must reach the multi-line edit.
    dialog.consume = [](const QKeyEvent& event) {
        return event.key() == Qt::Key_X;
    };
    dialog.FocusControl(30);
    QTest::keyClicks(dialog.Control(30), "axb");
    QTest::keyClick(dialog.Control(30), Qt::Key_Return);
    QTest::keyClicks(dialog.Control(30), "c");
    // "ab\nc" shows that the consumed x never arrived and that Return in a multi-line edit inserts
    // a line break instead of pressing the default button.
    EXPECT_EQ(dialog.Item<QPlainTextEdit>(30)->toPlainText(), QStringLiteral("ab\nc"));
    // Five presses: a, x, b, Return, c. Each is seen once, the consumed x included.
    EXPECT_EQ(dialog.seen.size(), 5u);
}

// A dialog whose OK button is hidden and disabled (the registration dialog): Enter in an
// edit clicks nothing unless the window's filter does something with it.
TEST(TemplateDialog, EnterWithAHiddenDefaultButtonDoesNothing) {
    Probe dialog(105);
    ASSERT_TRUE(dialog.Create());
    ShowActive(dialog);
    dialog.FocusControl(1008);
    QTest::keyClick(dialog.Control(1008), Qt::Key_Return);
    // The filter still sees the Return even though no button acts on it.
    EXPECT_EQ(dialog.seen.size(), 1u);
    EXPECT_EQ(dialog.okCount, 0);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(TemplateDialog, ModalRunReturnsOkOrCancel) {
    struct Row {
        const char* what;
        std::function<void(Probe&)> act;
        int result;
    };
    const Row rows[] = {
        {"OK button", [](Probe& d) { d.Item<QPushButton>(1)->click(); }, 1},
        {"Cancel button", [](Probe& d) { d.Item<QPushButton>(2)->click(); }, 2},
        {"Escape", [](Probe& d) { QTest::keyClick(d.Control(10), Qt::Key_Escape); }, 2},
        {"close box", [](Probe& d) { d.close(); }, 2},
        {"EndDialog", [](Probe& d) { d.EndDialog(1); }, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Probe dialog;
        // DoModal blocks until its run ends, so the action is queued with a zero delay and runs on
        // the first turn of the modal loop.
        QTimer::singleShot(0, &dialog, [&] { row.act(dialog); });
        // The expected result is 1 for the OK button and for EndDialog(1), and 2 for each way of
        // cancelling.
        EXPECT_EQ(dialog.DoModal(), row.result);
        // DoModal creates the window itself, and OnInitDialog runs once per run.
        EXPECT_EQ(dialog.initCount, 1);
        EXPECT_FALSE(dialog.isVisible());
    }
    // No fixture template has id 999: DoModal returns kFailed and CreateError names the id.
    Probe missing(999);
    EXPECT_EQ(missing.DoModal(), TemplateDialog::kFailed);
    EXPECT_TRUE(missing.CreateError().contains(QStringLiteral("999")));
}

TEST(TemplateDialog, HidingAModalWindowDoesNotEndItsRun) {
    // The main window runs modally for the whole session and hides on Escape; its run must
    // go on until EndDialog, with the window shown again in between.
    Probe dialog;
    bool runningWhileHidden = false;
    // Each step is queued behind the previous one, so the hide has been handled before the next
    // step runs and proves the modal loop is still turning.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.hide();
        QTimer::singleShot(0, &dialog, [&] {
            runningWhileHidden = true;  // the run still turns with the window hidden
            dialog.show();
            QTimer::singleShot(0, &dialog, [&] { dialog.EndDialog(1); });
        });
    });
    // The run ends only at EndDialog, with its value 1, and not when the window was hidden.
    EXPECT_EQ(dialog.DoModal(), 1);
    EXPECT_TRUE(runningWhileHidden);
    // Hiding, showing and EndDialog trigger neither OnOK nor OnCancel.
    EXPECT_EQ(dialog.okCount + dialog.cancelCount, 0);
}

TEST(TemplateDialog, ModelessCancelOnlyHides) {
    const std::pair<const char*, std::function<void(Probe&)>> ways[] = {
        {"Cancel button",
         [](Probe& d) {
             d.Item<QPushButton>(2)->click();
         }},
        {"Escape",
         [](Probe& d) {
             QTest::keyClick(d.Control(11), Qt::Key_Escape);
         }},
        {"close box",
         [](Probe& d) {
             d.close();
         }},
    };
    for (const auto& [what, act] : ways) {
        SCOPED_TRACE(what);
        // The dialog is allocated on the heap and watched by a QPointer, so the test can tell
        // whether cancelling destroyed it; QPointer becomes null when its QObject is deleted.
        auto* dialog = new Probe;
        QPointer<Probe> alive(dialog);
        ASSERT_TRUE(dialog->Create());
        EXPECT_FALSE(dialog->isVisible());  // the fixture has no "visible" style
        dialog->show();
        // The text is set before cancelling so the test can show that hiding keeps the controls'
        // contents.
        dialog->SetControlTextBytes(10, "kept");
        act(*dialog);
        // Handles any events queued by the cancel before the state is checked.
        QCoreApplication::processEvents();
        // Stops before the raw pointer is used if the window was deleted.
        ASSERT_FALSE(alive.isNull());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->cancelCount, 1);
        dialog->show();  // shown again, same window, same contents
        EXPECT_TRUE(dialog->isVisible());
        std::string text;
        EXPECT_TRUE(dialog->ControlTextBytes(10, text));
        EXPECT_EQ(text, "kept");
        // The dialog has no parent, so the test owns and deletes it.
        delete dialog;
    }
    // A template with the "visible" style is on screen once created.
    TemplateDialog room(103);
    ASSERT_TRUE(room.Create());
    EXPECT_TRUE(room.isVisible());
}

TEST(TemplateDialog, DataExchangeRoundTripsBig5) {
    // 許功蓋: each has a trail byte 0x5C, the byte of "\".
    std::string text = B5("許功蓋");
    std::string address = "10.0.0.1";
    std::string line = B5("線上");
    int checked = 1;
    Probe dialog;
    dialog.BindText(10, &text);
    // The third argument is the length limit that the next test sees as the edit's maxLength.
    dialog.BindText(11, &address, 15);
    dialog.BindText(40, &line);
    dialog.BindCheck(20, &checked);
    // Create copies each bound member into its control, converting Big5 bytes to Unicode.
    ASSERT_TRUE(dialog.Create());  // members to controls on initialisation

    // Matching the UTF-8 literal shows that all three characters were decoded whole, their 0x5C
    // trail bytes included.
    EXPECT_EQ(dialog.Item<QLineEdit>(10)->text(), QString::fromUtf8("許功蓋"));
    EXPECT_EQ(dialog.Item<QLineEdit>(11)->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(dialog.Item<QLabel>(40)->text(), QString::fromUtf8("線上"));
    EXPECT_TRUE(dialog.Item<QCheckBox>(20)->isChecked());

    dialog.Item<QLineEdit>(10)->setText(QString::fromUtf8("測試abc"));
    dialog.Item<QCheckBox>(20)->setChecked(false);
    // Converts the control text back to Big5 bytes; the ASCII "abc" stays single bytes after the
    // two double-byte characters.
    ASSERT_TRUE(dialog.ControlsToMembers());
    EXPECT_EQ(text, B5("測試abc"));
    EXPECT_EQ(checked, 0);

    // The members are changed directly, then pushed to the controls by the explicit
    // MembersToControls call.
    text = B5("聊天室<1>");
    checked = 1;
    ASSERT_TRUE(dialog.MembersToControls());
    EXPECT_EQ(dialog.Item<QLineEdit>(10)->text(), QString::fromUtf8("聊天室<1>"));
    EXPECT_TRUE(dialog.Item<QCheckBox>(20)->isChecked());
}

TEST(TemplateDialog, LimitedEditTakesFifteenCharactersAndNeverCuts) {
    std::string address;
    Probe dialog;
    dialog.BindText(11, &address, 15);
    ASSERT_TRUE(dialog.Create());
    ShowActive(dialog);
    auto* edit = dialog.Item<QLineEdit>(11);
    // Binding with a limit of 15 sets the edit's maxLength to 15.
    EXPECT_EQ(edit->maxLength(), 15);

    dialog.FocusControl(11);
    QTest::keyClicks(edit, "192.168.100.200999");
    ASSERT_TRUE(dialog.ControlsToMembers());
    EXPECT_EQ(address, "192.168.100.200");

    // A longer member is refused, not cut: the field keeps what it had.
    address = "192.168.100.2001";
    // MembersToControls reports failure instead of truncating, and the edit keeps its previous 15
    // characters.
    EXPECT_FALSE(dialog.MembersToControls());
    EXPECT_EQ(edit->text(), QStringLiteral("192.168.100.200"));
}

TEST(TemplateDialog, CharacterOutsideBig5IsReportedAndNothingChanges) {
    FakePresenter presenter;
    // While scope lives, the messages the dialog shows are recorded in presenter, which the checks
    // below read.
    ScopedPresenter scope(presenter);
    std::string first = "old first";
    std::string second = "old second";
    Probe dialog;
    dialog.BindText(10, &first);
    dialog.BindText(11, &second);
    ASSERT_TRUE(dialog.Create());
    ShowActive(dialog);
    dialog.Item<QLineEdit>(10)->setText(QStringLiteral("new"));
    dialog.Item<QLineEdit>(11)->setText(QString::fromUtf8("smile \xF0\x9F\x98\x80"));

    int failed = 0;
    // failed receives the id of the control whose text could not be converted, here 11.
    EXPECT_FALSE(dialog.ControlsToMembers(&failed));
    EXPECT_EQ(failed, 11);
    EXPECT_EQ(first, "old first");  // all or nothing
    EXPECT_EQ(second, "old second");
    EXPECT_EQ(dialog.Item<QLineEdit>(11)->text(), QString::fromUtf8("smile \xF0\x9F\x98\x80"));
    // Exactly one message, with the "Client" title and the kNotBig5 text converted from Big5.
    ASSERT_EQ(presenter.messages.size(), 1u);
    EXPECT_EQ(presenter.messages[0].title, QStringLiteral("Client"));
    EXPECT_EQ(presenter.messages[0].text, big5::ToQString(text::kNotBig5));
    // The focus moves to the offending control.
    EXPECT_EQ(dialog.FocusedControlId(), 11);

    // OK with such a text does not end the dialog.
    dialog.Item<QPushButton>(1)->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(presenter.messages.size(), 2u);
}

TEST(TemplateDialog, ControlOperationsById) {
    Probe dialog;
    ASSERT_TRUE(dialog.Create());
    // Moving the dialog before showing it gives it a known place for the screen-rectangle checks.
    dialog.move(120, 80);
    ShowActive(dialog);

    dialog.EnableControl(10, false);
    EXPECT_FALSE(dialog.Control(10)->isEnabled());
    dialog.EnableControl(10);
    EXPECT_TRUE(dialog.Control(10)->isEnabled());
    dialog.ShowControl(40, false);
    EXPECT_TRUE(dialog.Control(40)->isHidden());
    dialog.ShowControl(40);
    EXPECT_FALSE(dialog.Control(40)->isHidden());

    // Focus by id works for the list and the check box too, not only for edits.
    for (int id : {11, 30, 50, 20}) {
        dialog.FocusControl(id);
        EXPECT_EQ(dialog.FocusedControlId(), id);
    }

    const QWidget* list = dialog.Control(50);
    const QRect screen = dialog.ControlScreenRect(50);
    EXPECT_EQ(screen.size(), list->size());
    // The control's rectangle is its own size at its position mapped to the screen through the
    // dialog.
    EXPECT_EQ(screen.topLeft(), dialog.mapToGlobal(list->pos()));
    dialog.move(dialog.pos() + QPoint(30, 10));
    // After the dialog moves by (30, 10), the rectangle moves by the same amount, so it is
    // computed on each call.
    EXPECT_EQ(dialog.ControlScreenRect(50).topLeft(), screen.topLeft() + QPoint(30, 10));

    // SetTitle takes Big5 bytes and shows them as Unicode.
    dialog.SetTitle(B5("聊天室一"));
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("聊天室一"));
    EXPECT_TRUE(dialog.SetControlTextBytes(40, B5("暱稱")));
    std::string text;
    EXPECT_TRUE(dialog.ControlTextBytes(40, text));
    EXPECT_EQ(text, B5("暱稱"));
    dialog.Item<QLineEdit>(10)->setText(QString::fromUtf8("\xF0\x9F\x98\x80"));
    // Text with no Big5 form makes ControlTextBytes return false.
    EXPECT_FALSE(dialog.ControlTextBytes(10, text));
    EXPECT_FALSE(dialog.ControlTextBytes(12345, text));

    // An unknown id gives a null control, an empty rectangle and false from the text setters;
    // EnableControl does nothing.
    EXPECT_EQ(dialog.Control(12345), nullptr);
    EXPECT_TRUE(dialog.ControlScreenRect(12345).isEmpty());
    dialog.EnableControl(12345, false);  // unknown ids are harmless
    EXPECT_FALSE(dialog.SetControlTextBytes(12345, "x"));
    // Item<SortedListBox> returns the same widget as Control(50), so list 50 is a SortedListBox.
    EXPECT_EQ(dialog.Item<SortedListBox>(50), list);
}

}  // namespace
}  // namespace chat::platform
