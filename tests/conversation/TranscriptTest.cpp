// The transcript of a short conversation with colours, bold and emoticons, built the way a
// user builds it (buttons, colour chooser, picker, Enter) and by arriving messages: its exact
// bytes, and a display that equals a fresh load of those bytes.
#include "ConversationTestSupport.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

namespace chat::testing {
namespace {

const std::string kSaid = " \xbb\xa1:\n\\par     \n";  // " 說:" and the line the text starts on
const std::string kHeaderLine =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
    "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}";
const std::string kTextStart = "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 ";

std::string Marker(const char* name) {
    return std::string("OBJET200410OBJECT<OBJECT>") + name + "</OBJECT>";
}

// The colour of the first character of `text` in the control, or nothing when it has the
// automatic colour.
std::optional<QColor> ColourOf(const RichEditControl& control, const QString& text) {
    const QTextCursor found = control.document()->find(text);
    if (found.isNull())
        return QColor(Qt::transparent);
    QTextCursor at(control.document());
    at.setPosition(found.selectionStart() + 1);
    const QTextCharFormat format = at.charFormat();
    if (!format.hasProperty(QTextFormat::ForegroundBrush))
        return std::nullopt;
    return format.foreground().color();
}

// The display as a fresh control shows the same document all at once.
std::string FreshLoad(const ConversationDialog& window) {
    CAutoRichEditCtrl fresh;
    fresh.SetPictureFolder(PictureFolder());
    fresh.DisplayDocument(window.display()->transcript());
    return fresh.ReadRtf();
}

class TranscriptTest : public ClientFixture {};

TEST_F(TranscriptTest, ConversationWithColoursAndPicturesHasExactBytes) {
    LogIn();
    CChatDlg* room = EnterRoom("lobby");
    ASSERT_NE(room, nullptr);

    // Own: 你好 in bold red, then the heart from the picker; sent with Enter.
    Type(*room, QString::fromUtf8("你好"));
    room->input()->SetSelection(0, -1);
    QTest::mouseClick(room->Item<QPushButton>(1037), Qt::LeftButton);  // 粗體
    presenter.colorAnswer = QColor(255, 0, 0);
    QTest::mouseClick(room->Item<QPushButton>(1034), Qt::LeftButton);  // 顏色
    room->input()->SetSelection(-1, 0);
    room->input()->moveCursor(QTextCursor::End);
    QTest::mouseClick(room->Item<QPushButton>(ConversationDialog::kInsertPicture), Qt::LeftButton);
    ASSERT_NE(room->picker(), nullptr);
    room->picker()->Button(12)->click();  // heart.gif
    EXPECT_FALSE(room->picker()->isVisible());
    PressEnter(room->input());

    const std::string ownText = "\\cf1\\b\\'a7\\'41\\'a6\\'6e" + Marker("heart.gif") + "\\cf0\\b0";
    EXPECT_TRUE(Sent(Forward(Kind::Room, Body("{\\colortbl ;\\red255\\green0\\blue0;}", ownText))))
        << server.Received();

    // bob: blue then red (red is already entry 1 of the transcript), and a kiss.
    ASSERT_TRUE(RoomMessage("lobby", "bob",
                            Body("{\\colortbl ;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}",
                                 "\\cf1 blue\\cf2 red\\cf0 " + Marker("kiss.gif"))));
    // carol: no colours at all.
    ASSERT_TRUE(RoomMessage("lobby", "carol", Body("plain")));

    const std::string expected =
        kHeaderLine + "\n" + "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;} \n" +
        kTextStart + "\n" + "walnut" + kSaid + Piece(ownText) + "\\par\\cf0 bob" + kSaid +
        Piece("\\cf2 blue\\cf1 red\\cf0 " + Marker("kiss.gif")) + "\\par\\cf0 carol" + kSaid +
        "\n\\cf0" + kTextStart + "plain\r" + "\\par }\n";
    EXPECT_EQ(room->display()->transcript(), expected);

    // On screen: pictures in place of the markers, the colours of the merged table.
    const RichEditControl& display = *room->display();
    EXPECT_EQ(display.toPlainText(), QString::fromUtf8("walnut 說:\n    你好\uFFFC\nbob 說:\n"
                                                       "    bluered\uFFFC\ncarol 說:\n    plain"));
    EXPECT_EQ(ColourOf(display, QString::fromUtf8("你好")), QColor(255, 0, 0));
    EXPECT_EQ(ColourOf(display, "blue"), QColor(0, 0, 255));
    EXPECT_EQ(ColourOf(display, "red"), QColor(255, 0, 0));
    EXPECT_EQ(ColourOf(display, "plain"), std::nullopt);
    EXPECT_EQ(display.ReadRtf(), FreshLoad(*room));
}

TEST_F(TranscriptTest, DisplayEqualsAFreshLoadWhateverTheMessagesBring) {
    LogIn();
    CTalkDlg* talk = OpenTalk("bob");
    ASSERT_NE(talk, nullptr);
    // No colours yet; then the first table; then a body that carries a table of its own
    // inside its text, which must not recolour what follows it.
    ASSERT_TRUE(UserMessage("bob", Body("first")));
    ASSERT_TRUE(UserMessage("bob", Body("{\\colortbl ;\\red255\\green0\\blue0;}", "\\cf1 red")));
    ASSERT_TRUE(UserMessage("bob", Body("{\\colortbl ;\\red0\\green255\\blue0;}\\cf1 still red " +
                                        Marker("star.gif"))));
    ASSERT_TRUE(UserMessage("bob", Body("\\b unclosed {\\i group")));
    ASSERT_TRUE(UserMessage("bob", Body("after")));

    const RichEditControl& display = *talk->display();
    EXPECT_EQ(ColourOf(display, "still red"), QColor(255, 0, 0));
    EXPECT_EQ(ColourOf(display, "after"), std::nullopt);
    EXPECT_TRUE(display.toPlainText().endsWith("after"));
    EXPECT_EQ(display.ReadRtf(), FreshLoad(*talk));
}

// A picture folder where heart.gif is missing and kiss.gif is damaged.
class BrokenPicturesTest : public ClientFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        const QDir source(PictureFolder());
        QDir(scratch.path()).mkdir("pictures");
        pictures = scratch.filePath("pictures");
        for (const QString& name : source.entryList(QDir::Files))
            if (name != "heart.gif")
                QFile::copy(source.filePath(name), QDir(pictures).filePath(name));
        QFile kiss(QDir(pictures).filePath("kiss.gif"));
        ASSERT_TRUE(kiss.open(QIODevice::WriteOnly | QIODevice::Truncate));
        kiss.write("GIF89a broken");
        kiss.close();
        ClientFixture::SetUp();
    }
};

TEST_F(BrokenPicturesTest, UnloadablePicturesShowPlaceholdersAndTheMessageGoesOn) {
    LogIn();
    CTalkDlg* talk = OpenTalk("bob");
    ASSERT_NE(talk, nullptr);
    const std::string text =
        "a" + Marker("heart.gif") + "b" + Marker("kiss.gif") + "c" + Marker("star.gif");
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(UserMessage("bob", Body(text)));

    const RichEditControl& display = *talk->display();
    EXPECT_TRUE(presenter.messages.empty());  // no box per message
    EXPECT_TRUE(display.toPlainText().endsWith(QString::fromUtf8("a\uFFFCb\uFFFCc\uFFFC")));
    EXPECT_EQ(display.FirstVisibleLine(), 30 - 13);  // the scroll still happened
    // The transcript keeps every name, so a folder with the pictures shows them again.
    EXPECT_EQ(display.ReadRtf(), FreshLoad(*talk));
    EXPECT_NE(display.ReadRtf().find("\\chatpic heart.gif}"), std::string::npos);

    // Inserting a picture that cannot be loaded tells the user and inserts nothing.
    talk->InsertPictureByIndex(12);  // heart.gif
    EXPECT_EQ(presenter.messages.size(), 1u);
    EXPECT_EQ(talk->input()->toPlainText(), QString());
}

}  // namespace
}  // namespace chat::testing
