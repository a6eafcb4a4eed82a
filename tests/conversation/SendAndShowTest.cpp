// Both conversation windows as a user drives them against a scripted server: every way to
// send gives exactly one forward request and empties the input, the name lines of own and
// incoming messages in every order, and the scroll that keeps the end of the transcript in
// view.
#include "ConversationTestSupport.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace chat::testing {
namespace {

const std::string kSaid = " \xbb\xa1:\n\\par     \n";  // " 說:" and the line the text starts on

// --- sending -------------------------------------------------------------------------------

struct SendWay {
    const char* name;
    Kind kind;
    // Sends what the input holds, the way a user does.
    std::function<void(ConversationDialog&)> send;
    friend void PrintTo(const SendWay& c, std::ostream* os) { *os << c.name; }
};

void ClickSend(ConversationDialog& window) {
    QTest::mouseClick(window.Item<QPushButton>(ConversationDialog::kSend), Qt::LeftButton);
}
void EnterInInput(ConversationDialog& window) {
    PressEnter(window.input());
}
void EnterOnMemberList(ConversationDialog& window) {
    PressEnter(window.Control(CChatDlg::kMembers));
}
void EnterOnPictureButton(ConversationDialog& window) {
    PressEnter(window.Control(ConversationDialog::kInsertPicture));
    EXPECT_EQ(window.picker(), nullptr);  // the button did not take the Enter
}
void ShiftEnterInInput(ConversationDialog& window) {
    window.input()->setFocus();
    QTest::keyClick(window.input(), Qt::Key_Return, Qt::ShiftModifier);
}
void KeypadEnterInInput(ConversationDialog& window) {
    window.input()->setFocus();
    QTest::keyClick(window.input(), Qt::Key_Enter, Qt::KeypadModifier);
}

class SendTest : public ClientFixture, public ::testing::WithParamInterface<SendWay> {};

TEST_P(SendTest, SendsOneForwardRequestShowsItAndEmptiesTheInput) {
    LogIn();
    ConversationDialog* window = Open(GetParam().kind);
    ASSERT_NE(window, nullptr);
    Type(*window, QString::fromUtf8("你好 hi"));
    GetParam().send(*window);

    const std::string body = Body("\\'a7\\'41\\'a6\\'6e hi");
    EXPECT_TRUE(Sent(Forward(GetParam().kind, body))) << server.Received();
    EXPECT_EQ(window->input()->toPlainText(), QString());  // no line break left behind
    EXPECT_EQ(window->display()->toPlainText(), QString::fromUtf8("walnut 說:\n    你好 hi"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SendTest,
    ::testing::Values(SendWay{"RoomButton", Kind::Room, ClickSend},
                      SendWay{"RoomEnter", Kind::Room, EnterInInput},
                      SendWay{"RoomEnterOnMemberList", Kind::Room, EnterOnMemberList},
                      SendWay{"RoomEnterOnAButton", Kind::Room, EnterOnPictureButton},
                      SendWay{"RoomShiftEnter", Kind::Room, ShiftEnterInInput},
                      SendWay{"TalkButton", Kind::Talk, ClickSend},
                      SendWay{"TalkEnter", Kind::Talk, EnterInInput},
                      SendWay{"TalkEnterOnAButton", Kind::Talk, EnterOnPictureButton},
                      SendWay{"TalkKeypadEnter", Kind::Talk, KeypadEnterInInput}),
    ::testing::PrintToStringParamName());

class EmptySendTest : public ClientFixture, public ::testing::WithParamInterface<Kind> {};

TEST_P(EmptySendTest, EmptyInputIsSentAndShownWithItsNameLine) {
    LogIn();
    ConversationDialog* window = Open(GetParam());
    ASSERT_NE(window, nullptr);
    PressEnter(window->input());
    EXPECT_TRUE(Sent(Forward(GetParam(), Body("")))) << server.Received();
    const std::string header = (GetParam() == Kind::Talk ? "\\cf0 walnut" : "walnut") + kSaid;
    EXPECT_EQ(window->display()->transcript(),
              TranscriptStart() + header + Piece("") + "\\par }\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, EmptySendTest, ::testing::Values(Kind::Room, Kind::Talk),
                         ::testing::PrintToStringParamName());

// --- name lines ------------------------------------------------------------------------------

struct NameLineCase {
    const char* name;
    Kind kind;
    const char* order;  // 'O' own message, 'I' incoming from bob
    std::vector<std::string> headers;
    friend void PrintTo(const NameLineCase& c, std::ostream* os) { *os << c.name; }
};

class NameLineTest : public ClientFixture, public ::testing::WithParamInterface<NameLineCase> {};

TEST_P(NameLineTest, FirstAndLaterNameLines) {
    const NameLineCase& c = GetParam();
    LogIn();
    ConversationDialog* window = Open(c.kind);
    ASSERT_NE(window, nullptr);
    std::string expected = TranscriptStart();
    for (std::size_t i = 0; c.order[i]; ++i) {
        const std::string text = "m" + std::to_string(i);
        if (c.order[i] == 'O') {
            Type(*window, QString::fromStdString(text));
            PressEnter(window->input());
            ASSERT_TRUE(Sent(Forward(c.kind, Body(text))));
        } else {
            ASSERT_TRUE(FromBob(c.kind, Body(text)));
        }
        expected += c.headers.at(i) + Piece(text);
    }
    EXPECT_EQ(window->display()->transcript(), expected + "\\par }\n");
}

// The room's own name lines carry no colour word; the talk window's do.
INSTANTIATE_TEST_SUITE_P(
    Orders, NameLineTest,
    ::testing::Values(
        NameLineCase{"RoomOwnOwn", Kind::Room, "OO", {"walnut" + kSaid, "\\par walnut" + kSaid}},
        NameLineCase{"RoomInIn", Kind::Room, "II", {"\\cf0 bob" + kSaid, "\\par\\cf0 bob" + kSaid}},
        NameLineCase{"RoomOwnIn", Kind::Room, "OI", {"walnut" + kSaid, "\\par\\cf0 bob" + kSaid}},
        NameLineCase{"RoomInOwnIn",
                     Kind::Room,
                     "IOI",
                     {"\\cf0 bob" + kSaid, "\\par walnut" + kSaid, "\\par\\cf0 bob" + kSaid}},
        NameLineCase{
            "TalkOwnOwn", Kind::Talk, "OO", {"\\cf0 walnut" + kSaid, "\\par\\cf0 walnut" + kSaid}},
        NameLineCase{"TalkInIn", Kind::Talk, "II", {"\\cf0 bob" + kSaid, "\\par\\cf0 bob" + kSaid}},
        NameLineCase{
            "TalkOwnIn", Kind::Talk, "OI", {"\\cf0 walnut" + kSaid, "\\par\\cf0 bob" + kSaid}},
        NameLineCase{
            "TalkInOwn", Kind::Talk, "IO", {"\\cf0 bob" + kSaid, "\\par\\cf0 walnut" + kSaid}}),
    ::testing::PrintToStringParamName());

class NameLineTextTest : public ClientFixture {};

TEST_F(NameLineTextTest, NamesWithBackslashTrailBytesAndRtfSyntaxShowAsTyped) {
    LogIn();
    CChatDlg* room = EnterRoom("lobby");
    ASSERT_NE(room, nullptr);
    // 許功蓋: every trail byte is "\"; a name may also hold RTF's own syntax characters.
    const std::string chinese = "\xb3\x5c\xa5\x5c\xbb\x5c";
    ASSERT_TRUE(RoomMessage("lobby", chinese, Body("a")));
    ASSERT_TRUE(RoomMessage("lobby", "x{\\b}y", Body("b")));
    EXPECT_EQ(room->display()->toPlainText(),
              QString::fromUtf8("許功蓋 說:\n    a\nx{\\b}y 說:\n    b"));
}

// --- scrolling -------------------------------------------------------------------------------

struct ScrollCase {
    const char* name;
    Kind kind;
    int lines;
    int firstVisible;
    friend void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }
};

class ScrollTest : public ClientFixture, public ::testing::WithParamInterface<ScrollCase> {};

// One-line messages of two display lines each (name line, text); an odd count ends with a
// three-line message. The end of the transcript comes to n - 12 (room) or n - 13 (talk)
// lines from the top, however many lines the display could hold.
TEST_P(ScrollTest, FirstVisibleLineAfterTheLastMessage) {
    const ScrollCase& c = GetParam();
    LogIn();
    ConversationDialog* window = Open(c.kind);
    ASSERT_NE(window, nullptr);
    int lines = 0;
    while (lines < c.lines) {
        const bool three = c.lines - lines == 3;
        ASSERT_TRUE(FromBob(c.kind, Body(three ? "a\r\n\\par b" : "a")));
        lines += three ? 3 : 2;
    }
    QCoreApplication::processEvents();  // what a late layout or scroll bar would change
    RichEditControl& display = *window->display();
    ASSERT_EQ(display.LineCount(), c.lines);
    EXPECT_EQ(display.FirstVisibleLine(), c.firstVisible);
    // The last line is in view.
    QTextCursor end(display.document());
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(display.viewport()->rect().contains(display.cursorRect(end)));

    // The line stays at the top when the display is laid out anew, until the user scrolls.
    display.resize(display.width() - 40, display.height() + 30);
    QCoreApplication::processEvents();
    EXPECT_EQ(display.FirstVisibleLine(), c.firstVisible);
    display.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    display.resize(display.width() + 40, display.height() - 30);
    QCoreApplication::processEvents();
    EXPECT_EQ(display.FirstVisibleLine(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, ScrollTest,
                         ::testing::Values(ScrollCase{"Room5", Kind::Room, 5, 0},
                                           ScrollCase{"Room15", Kind::Room, 15, 3},
                                           ScrollCase{"Room30", Kind::Room, 30, 18},
                                           ScrollCase{"Talk5", Kind::Talk, 5, 0},
                                           ScrollCase{"Talk15", Kind::Talk, 15, 2},
                                           ScrollCase{"Talk30", Kind::Talk, 30, 17}),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace chat::testing
