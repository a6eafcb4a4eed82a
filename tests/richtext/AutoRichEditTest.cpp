// The conversation windows' rich-text control, offscreen: formatting the input, pictures in
// and out of message bodies, and a transcript that grows message by message and always
// looks like a fresh load of its document.
#include "CAutoRichEditCtrl.h"
#include "FakePresenter.h"
#include "PictureMarkers.h"
#include "PictureStore.h"
#include "RichEditPictures.h"
#include "Transcript.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace chat;
using chat::platform::test::FakePresenter;

namespace {

// Picture folder for the controls; index-based insertion and markers resolve names against it.
const QString kPictures = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
// Header line with code page 950 and a charset 136 font, as the controls write it; Body and the
// transcript test expect these exact bytes.
const std::string kHead =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman\\fprq2"
    "\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n";
const std::string kText = "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 ";

// Builds the document the controls read back for some text: an optional colour table line between
// the header and the text start, then the text, a closing \par and the closing brace, each line
// ending in \r\n.
std::string Body(const std::string& text, const std::string& table = "") {
    return kHead + (table.empty() ? "" : table + "\r\n") + kText + text + "\r\n\\par }\r\n";
}

// A shown picture's name and whether it is a placeholder for a file that could not be loaded; the
// default equality lets whole vectors be compared.
struct Shown {
    std::string name;
    bool placeholder;
    bool operator==(const Shown&) const = default;
};

// The pictures a control shows, in text order.
std::vector<Shown> Pictures(const RichEditControl& control) {
    // Walks every fragment of every block; a fragment holding several characters of the same image
    // format counts once per character, so adjacent equal pictures are not collapsed into one.
    std::vector<Shown> out;
    for (QTextBlock block = control.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat())
                for (int i = 0; i < it.fragment().length(); ++i)
                    out.push_back({PictureName(format), format.boolProperty(kPlaceholderProperty)});
        }
    }
    return out;
}

// Members are built in declaration order, so scoped exists before either control is constructed
// and is destroyed after both.
class AutoRichEditTest : public ::testing::Test {
protected:
    FakePresenter presenter;
    platform::ScopedPresenter scoped{presenter};
    CAutoRichEditCtrl input;
    CAutoRichEditCtrl display;

    // Input and display both resolve picture names against kPictures unless a test points them
    // elsewhere.
    void SetUp() override {
        input.SetPictureFolder(kPictures);
        display.SetPictureFolder(kPictures);
    }
    void Type(const QString& text) { input.insertPlainText(text); }
};

TEST_F(AutoRichEditTest, BoldTogglesOffOnlyWhenTheWholeSelectionIsBold) {
    Type("abcdef");
    input.SetSelection(0, 3);
    input.ToggleBold();  // plain -> bold
    EXPECT_TRUE(input.SelectionCharFormat().bold);
    // Only 0-3 is bold, so the mask lacks kBold.
    input.SetSelection(0, 6);  // half bold: mixed
    EXPECT_FALSE(input.SelectionCharFormat().mask & RichEditCharFormat::kBold);
    input.ToggleBold();  // mixed -> all bold
    RichEditCharFormat all = input.SelectionCharFormat();
    EXPECT_TRUE((all.mask & RichEditCharFormat::kBold) && all.bold);
    input.ToggleBold();  // uniform bold -> none
    all = input.SelectionCharFormat();
    EXPECT_TRUE((all.mask & RichEditCharFormat::kBold) && !all.bold);

    input.SetSelection(2, 4);
    input.ToggleItalic();
    input.ToggleItalic();  // twice on a uniform selection restores it
    EXPECT_FALSE(input.SelectionCharFormat().italic);
}

TEST_F(AutoRichEditTest, ToggleOnAnEmptySelectionFormatsWhatIsTypedNext) {
    Type("a");
    input.ToggleBold();
    Type("b");
    // The toggle at the caret formats only the typed "b": ReadRtf opens bold before it and closes
    // it after.
    EXPECT_EQ(input.ReadRtf(), Body("a\\b b\\b0"));
}

TEST_F(AutoRichEditTest, ColourChooserGivesItsColourAndCancelMakesTheShownColourExplicit) {
    Type("red");
    input.SetSelection(0, -1);
    presenter.colorAnswer = QColor(255, 0, 0);
    // The chooser's answer becomes colour table entry 1, and the selection is written as \cf1.
    input.ChooseTextColor();
    EXPECT_EQ(input.ReadRtf(), Body("\\cf1 red\\cf0", "{\\colortbl ;\\red255\\green0\\blue0;}"));

    CAutoRichEditCtrl other;
    other.insertPlainText("auto");
    other.SetSelection(0, -1);
    // Resetting the answer makes the chooser report a cancel.
    presenter.colorAnswer.reset();  // cancel
    other.ChooseTextColor();
    // The text looks the same, but its colour now travels with it.
    const RichEditCharFormat format = other.SelectionCharFormat();
    EXPECT_FALSE(format.autoColor);
    EXPECT_EQ(format.color, other.palette().text().color());
    // The control now writes a colour table with an explicit entry.
    EXPECT_NE(other.ReadRtf().find("{\\colortbl ;\\red"), std::string::npos);
    // Each ChooseTextColor asks the shared presenter once, one request per control.
    EXPECT_EQ(presenter.colorRequests, 2);
}

TEST_F(AutoRichEditTest, PickerIndexSevenInsertsTheSmileAndFifteenNothing) {
    Type("hi ");
    // Index 7 inserts regular_smile.gif; 15 and -1 insert nothing and return false.
    EXPECT_TRUE(input.InsertPictureByIndex(7));
    EXPECT_FALSE(input.InsertPictureByIndex(15));
    EXPECT_FALSE(input.InsertPictureByIndex(-1));
    EXPECT_EQ(Pictures(input), (std::vector<Shown>{{"regular_smile.gif", false}}));
    // EncodeOutgoing writes the picture as its Marker text inside the same document Body builds.
    EXPECT_EQ(input.EncodeOutgoing(), Body("hi " + Marker("regular_smile.gif")));
}

TEST_F(AutoRichEditTest, MissingPictureFileIsReportedAndNothingInserted) {
    QTemporaryDir empty;
    input.SetPictureFolder(empty.path());
    Type("x");
    // With an empty folder the insertion fails and the presenter receives exactly one message.
    EXPECT_FALSE(input.InsertPictureByIndex(0));
    EXPECT_EQ(presenter.messages.size(), 1u);
    EXPECT_TRUE(Pictures(input).empty());
    EXPECT_EQ(input.EncodeOutgoing(), Body("x"));
}

TEST_F(AutoRichEditTest, EachPictureKeepsItsOwnNameThroughEditing) {
    // Without pictures, EncodeOutgoing returns exactly what ReadRtf does.
    EXPECT_EQ(input.EncodeOutgoing(), input.ReadRtf());  // text only: unchanged

    Type("a");
    input.InsertPictureByIndex(10);  // rose
    Type("b");
    input.InsertPictureByIndex(11);  // star
    Type("c");
    EXPECT_EQ(input.EncodeOutgoing(),
              Body("a" + Marker("rose.gif") + "b" + Marker("star.gif") + "c"));

    // Delete the rose: the star keeps its name.
    input.SetSelection(1, 2);
    input.DeleteSelection();
    EXPECT_EQ(input.EncodeOutgoing(), Body("ab" + Marker("star.gif") + "c"));

    // A picture inserted in front of an earlier one, then the star copied to the front.
    input.SetSelection(0, 0);
    input.InsertPictureByIndex(12);  // heart, at the very start
    // After the heart goes in at 0 the text is heart, a, b, star, c, so the star is 3-4.
    input.SetSelection(3, 4);        // the star
    input.copy();
    input.SetSelection(0, 0);
    // The pasted copy keeps the name "star.gif", and the heart, now second, keeps its own.
    input.paste();
    EXPECT_EQ(input.EncodeOutgoing(),
              Body(Marker("star.gif") + Marker("heart.gif") + "ab" + Marker("star.gif") + "c"));
}

TEST_F(AutoRichEditTest, MarkersShowAsPicturesInOrderAndUnknownNamesStayText) {
    const std::string text = kHead + kText + "x" + Marker("star.gif") + Marker("../x.gif") +
                             Marker("star.gif") + "<OBJECT>rose.gif</OBJECT>\r\n\\par }\r\n";
    // Only well-formed markers with a name that exists in the folder become pictures; "../x.gif"
    // stays as its marker text, and a bare <OBJECT> tag stays text.
    display.DisplayDocument(text);
    EXPECT_EQ(Pictures(display), (std::vector<Shown>{{"star.gif", false}, {"star.gif", false}}));
    EXPECT_TRUE(display.toPlainText().contains(QString::fromStdString(Marker("../x.gif"))));
    EXPECT_TRUE(display.toPlainText().contains("<OBJECT>rose.gif</OBJECT>"));
    // Showing a document leaves the transcript as it was.
    EXPECT_EQ(display.transcript(), std::string(kEmptyDocument));  // showing a file keeps it
}

TEST_F(AutoRichEditTest, HostileMarkerNamesNeverReachTheFileSystem) {
    // A folder whose neighbours hold real pictures under the names the markers try.
    QTemporaryDir root;
    QDir(root.path()).mkdir("MSGpic");
    // The decoys make "../x.gif" and "../y.gif", seen from MSGpic, point at files that really
    // exist.
    for (const char* decoy : {"x.gif", "MSGpic/../y.gif"})
        QFile::copy(kPictures + "/star.gif", root.filePath(decoy));
    display.SetPictureFolder(root.filePath("MSGpic"));
    const std::vector<std::string> names{"../x.gif",
                                         "../y.gif",
                                         root.filePath("x.gif").toStdString(),
                                         "C:\\Windows\\win.ini",
                                         std::string(10000, 'n') + ".gif",
                                         "/etc/passwd"};
    std::string text = kHead + kText;
    for (const std::string& name : names)
        text += Marker(name);
    text += "\r\n\\par }\r\n";
    display.DisplayDocument(text);
    EXPECT_TRUE(Pictures(display).empty());
    // The shared store holds nothing under any of these names, so none of them was loaded.
    for (const std::string& name : names)
        EXPECT_EQ(PictureStore::Shared().Find(name), nullptr) << name.substr(0, 40);
}

TEST_F(AutoRichEditTest, PictureThatCannotBeLoadedIsAPlaceholderAndTheRestStillShow) {
    QTemporaryDir folder;
    QFile::copy(kPictures + "/star.gif", folder.filePath("star.gif"));
    // rose.gif exists but is not a picture, and kiss.gif is absent.
    QFile bad(folder.filePath("rose.gif"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    CAutoRichEditCtrl local;
    local.SetPictureFolder(folder.path());
    local.DisplayMessage(NameLine("bob", {true, true}),
                         Body(Marker("rose.gif") + Marker("kiss.gif") + Marker("star.gif")));
    // Both unloadable names become placeholders in their places, and star.gif still loads.
    EXPECT_EQ(Pictures(local),
              (std::vector<Shown>{{"rose.gif", true}, {"kiss.gif", true}, {"star.gif", false}}));
}

TEST_F(AutoRichEditTest, TranscriptGrownMessageByMessageEqualsAFreshLoad) {
    const std::vector<std::pair<std::string, std::string>> messages{
        {NameLine("alice", {true, true}),
         Body("\\cf1 red \\b bold\\b0\\cf0 ", "{\\colortbl ;\\red255\\green0\\blue0;}")},
        {NameLine("me", {false, false}), Body("plain " + Marker("heart.gif"))},
        {NameLine("bob", {false, true}),
         Body("\\cf1 blue\\cf2 red\\cf0  \\i it\\i0",
              "{\\colortbl ;\\red0\\green0\\blue255;\\red255\\green0\\blue0;}")},
        {NameLine("bob", {false, true}),
         Body("\\'bb\\'a1 " + Marker("star.gif") + "\r\n\\par two")},
    };
    // Each message is appended to the transcript as it is shown.
    for (const auto& [header, body] : messages)
        display.DisplayMessage(header, body);

    CAutoRichEditCtrl fresh;
    fresh.SetPictureFolder(kPictures);
    // A full load of the transcript gives the reference to compare against.
    fresh.DisplayDocument(display.transcript());  // another text: a full load of it
    EXPECT_EQ(display.ReadRtf(), fresh.ReadRtf());
    EXPECT_EQ(display.toPlainText(), fresh.toPlainText());
    EXPECT_EQ(Pictures(display), Pictures(fresh));
    EXPECT_EQ(Pictures(display), (std::vector<Shown>{{"heart.gif", false}, {"star.gif", false}}));

    // After an opened file the next message brings the whole transcript back.
    display.DisplayDocument(Body("an opened file"));
    display.DisplayMessage(NameLine("alice", {false, true}), Body("back"));
    EXPECT_TRUE(display.toPlainText().contains("back"));
    EXPECT_TRUE(display.toPlainText().contains("alice"));
    EXPECT_FALSE(display.toPlainText().contains("an opened file"));
}

TEST_F(AutoRichEditTest, TranscriptBytesAfterAShortConversation) {
    display.DisplayMessage(NameLine("bob", {true, true}),
                           Body("\\cf1 hi\\cf0", "{\\colortbl ;\\red255\\green0\\blue0;}"));
    display.DisplayMessage(NameLine("me", {false, false}), Body(Marker("star.gif")));
    // The first message's colour table heads the transcript; the second message has no table, so
    // it stays the same. Each name line starts with \cf0, each body piece ends with \r, and the
    // document closes with \par and a brace.
    EXPECT_EQ(display.transcript(),
              "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
              "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\n"
              "{\\colortbl ;\\red255\\green0\\blue0;} \n"
              "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 \n"
              "\\cf0 bob \xbb\xa1:\n\\par     \n"
              "\n\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 \\cf1 hi\\cf0\r"
              "\\par me \xbb\xa1:\n\\par     \n"
              "\n\\cf0\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 " +
                  Marker("star.gif") +
                  "\r"
                  "\\par }\n");
}

}  // namespace
