// The broadcast log always grows at its end, wherever the user left the caret, and shows
// its end; control texts are never cut.
#include "EditFields.h"
#include "B5.h"
#include "FakePresenter.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

namespace chat::platform {
namespace {

using chat::testing::B5;

TEST(EditFields, LogAppendsAtTheEndWhateverTheCaret) {
    QPlainTextEdit log;
    log.setReadOnly(true);
    log.resize(200, 80);
    log.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));

    AppendToLog(log, B5("Server 訊息:\n"));
    AppendToLog(log, B5("    歡迎\r\n"));
    // The user puts the caret at the start and selects a word.
    QTextCursor cursor = log.textCursor();
    cursor.setPosition(0);
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    log.setTextCursor(cursor);
    AppendToLog(log, B5("walnut 廣播:\n"));
    AppendToLog(log, "    hi\rthere\n");

    EXPECT_EQ(log.toPlainText(),
              QString::fromUtf8("Server 訊息:\n    歡迎\nwalnut 廣播:\n    hi\nthere\n"));
    EXPECT_FALSE(log.document()->isUndoAvailable());

    for (int i = 0; i < 40; ++i)
        AppendToLog(log, "line\n");
    QScrollBar* bar = log.verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);  // the user scrolls up; the next line brings the end back
    AppendToLog(log, "last\n");
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(EditFields, LimitedFieldRefusesLongerTextInsteadOfCutting) {
    QLineEdit edit;
    edit.setMaxLength(15);
    EXPECT_TRUE(SetControlText(edit, QStringLiteral("192.168.100.200")));
    EXPECT_FALSE(SetControlText(edit, QStringLiteral("192.168.100.2001")));
    EXPECT_EQ(edit.text(), QStringLiteral("192.168.100.200"));
    EXPECT_EQ(ControlText(edit), QStringLiteral("192.168.100.200"));
}

}  // namespace
}  // namespace chat::platform
