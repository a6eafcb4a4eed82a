// The control's RTF: written documents load and read back byte for byte, documents of other
// rich edit controls display their text and formats, and a transcript appended piece by
// piece equals a fresh load without laying out earlier content again.
#include "B5.h"
#include "PictureStore.h"
#include "RichEditControl.h"
#include "RichEditTestSupport.h"
#include "RtfReader.h"
#include "RtfWriter.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace chat;
using namespace chat::rtf;
using namespace chat::rtf::test;
using chat::testing::B5;

namespace {

const std::string kHeader(kHeaderLine);
const std::string kStart(kTextStart);
constexpr Rgb kRed = MakeRgb(255, 0, 0);
constexpr Rgb kGreen = MakeRgb(0, 128, 0);

struct RoundTrip {
    const char* name;
    std::function<void(DocumentBuilder&)> build;
    friend void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }
};

class ControlRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ControlRoundTrip, RtfThroughTheControlKeepsEveryByte) {
    PictureStore store;
    ASSERT_TRUE(store.Load("star.gif", FixtureFile("smile.gif")));
    DocumentBuilder builder;
    GetParam().build(builder);
    const std::string rtf = WriteRtf(builder.document());

    RichEditControl control(nullptr, &store);
    control.LoadRtf(rtf);
    EXPECT_EQ(control.ReadRtf(), rtf);
    EXPECT_EQ(control.document()->blockCount(), int(builder.document().paragraphs.size()));
    // And once more through a second control.
    RichEditControl second(nullptr, &store);
    second.LoadRtf(control.ReadRtf());
    EXPECT_EQ(second.ReadRtf(), rtf);
}

const CharFormat kPlain;

INSTANTIATE_TEST_SUITE_P(
    Documents, ControlRoundTrip,
    ::testing::Values(RoundTrip{"Empty",
                                [](DocumentBuilder&) {
                                }},
                      RoundTrip{"EmptyParagraphs",
                                [](DocumentBuilder& b) {
                                    b.ParagraphBreak();
                                    b.Text("x", kPlain);
                                    b.ParagraphBreak();
                                    b.ParagraphBreak();
                                }},
                      RoundTrip{"FormatRuns",
                                [](DocumentBuilder& b) {
                                    b.Text("plain ", kPlain);
                                    b.Text("bold", Bold());
                                    b.Text("italic", Italic());
                                    b.Text("under", Underline());
                                    b.Text("red", Colored(kRed));
                                    b.Text("all", CharFormat{true, true, true, kGreen});
                                    b.ParagraphBreak();
                                    b.Text(B5("中文 許功蓋 <b>"), Colored(kGreen));
                                    b.Unicode(0x1f600, Bold());
                                    b.Unicode(0xe9, kPlain);
                                }},
                      RoundTrip{"PicturesTabsAndLines",
                                [](DocumentBuilder& b) {
                                    b.Picture("star.gif", kPlain);
                                    b.Text("a", kPlain);
                                    b.Picture("star.gif", Colored(kRed));
                                    b.Picture("unknown.gif", Bold());
                                    b.Tab(kPlain);
                                    b.LineBreak(Italic());
                                    b.Text("b", Italic());
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RichEditControlRtf, FixturesDisplayTheirTextAndFormats) {
    struct Case {
        const char* file;
        const char* plain;
        const char* shown;
    };
    const Case cases[] = {
        {"richedit_fonts.rtf",
         "中文 Arial bold under\nred italic\tafter tab\nnext line\nplain green",
         "中文 Arial |{b}bold| |{u}under ¶ {i,#ff0000}red italic|<tab>|after tab|<line>|"
         "next line ¶ plain |{#008000}green"},
        // € is in code page 950, so it comes back as Big5 text.
        {"unicode.rtf", "café\n€5\n中 x\n😀", "caf|U+00E9 ¶ €5 ¶ 中 x ¶ U+1F600"},
        {"pictures.rtf", "before  after\n end", "before  after ¶  end"},
    };
    for (const Case& c : cases) {
        RichEditControl control;
        control.LoadRtf(ReadFile(FixturePath(c.file)));
        EXPECT_EQ(control.toPlainText().toStdString(), c.plain) << c.file;
        EXPECT_EQ(Shown(control), c.shown) << c.file;
    }
}

TEST(RichEditControlRtf, RedTextIsShownRed) {
    RichEditControl control;
    control.LoadRtf(ReadFile(FixturePath("richedit_fonts.rtf")));
    const QTextBlock second = control.document()->findBlockByNumber(1);
    const QTextCharFormat format = second.begin().fragment().charFormat();
    EXPECT_EQ(format.foreground().color(), QColor(255, 0, 0));
    EXPECT_TRUE(format.fontItalic());
    EXPECT_FALSE(control.document()->begin().begin().fragment().charFormat().hasProperty(
        QTextFormat::ForegroundBrush));  // automatic colour
}

// Paragraphs run left to right, as RTF without a direction of its own means: one that starts
// with a Hebrew word still begins at the left margin, whether loaded, appended or typed.
TEST(RichEditControlRtf, ParagraphsRunLeftToRightWhateverTheyStartWith) {
    RichEditControl control;
    control.resize(400, 200);
    control.show();
    control.BeginRtf();
    control.AppendRtf(kHeader + "\r\n" + kStart + "\\u1513?\\u1500?\\u1493?\\u1501? abc\r\n\\par ");
    control.EndRtf();
    control.AppendRtf("\\u1488?\\u1489? def\r\n\\par ");
    QTextCursor end(control.document());
    end.movePosition(QTextCursor::End);
    end.insertBlock();
    end.insertText(QString::fromUtf8("\u05d2\u05d3 ghi"));
    ASSERT_EQ(control.document()->blockCount(), 3);
    for (QTextBlock block = control.document()->begin(); block.isValid(); block = block.next()) {
        QTextCursor start(block);
        EXPECT_LT(control.cursorRect(start).left(), control.viewport()->width() / 4)
            << block.text().toStdString();
    }
}

// A transcript in the pieces the rich-text layer appends: the head of the document, then
// per message a name line and the message's piece, the colour table replaced in between.
struct Transcript {
    std::vector<std::string> pieces;
    std::vector<std::string> tables;  // table line to install before piece i ("" for none)
    std::string whole;                // what a fresh load reads
};

Transcript MakeTranscript(int messages) {
    Transcript t;
    const std::string say = " " + B5("說") + ":";
    std::string table = "{\\colortbl ;\\red255\\green0\\blue0;";
    t.pieces.push_back(kHeader + "\n" + table + "} \n" + kStart + "\n");
    t.tables.push_back("");
    // Like the merge, the second colour enters the table only with the first message that
    // uses it, near the end.
    const int blueFrom = messages - 2;
    for (int i = 0; i < messages; ++i) {
        const int color = i >= blueFrom ? i % 2 + 1 : 1;
        std::string piece = (i == 0 ? "\\cf0 " : "\\par\\cf0 ") + B5("許功蓋") + say +
                            "\n\\par     \n\n" + kStart + "line " + std::to_string(i) + " \\cf" +
                            std::to_string(color) + " colour\\cf0  " + B5("中文") +
                            "\r\n\\par {\\object\\objemb{\\*\\objclass "
                            "ChatPicture}{\\result{\\*\\chatpic star.gif}}}\\b  end\\b0\r";
        std::string newTable;
        if (i == blueFrom) {
            table += "\\red0\\green0\\blue255;";
            newTable = table + "} \n";
        }
        t.tables.push_back(newTable);
        t.pieces.push_back(piece);
    }
    // The whole document: its table line is the final table.
    t.whole = kHeader + "\n" + table + "} \n" + kStart + "\n";
    for (std::size_t i = 1; i < t.pieces.size(); ++i)
        t.whole += t.pieces[i];
    t.whole += "\\par }\n";
    return t;
}

class AppendingPieces : public ::testing::TestWithParam<int> {};

// What comes before EndRtf is built aside and installed in one step; what comes after it is
// inserted in place.
TEST_P(AppendingPieces, EqualsAFreshLoad) {
    PictureStore store;
    ASSERT_TRUE(store.Load("star.gif", FixtureFile("smile.gif")));
    const Transcript t = MakeTranscript(GetParam());

    RichEditControl fresh(nullptr, &store);
    fresh.LoadRtf(t.whole);

    RichEditControl incremental(nullptr, &store);
    incremental.resize(300, 200);
    incremental.show();
    incremental.BeginRtf();
    // The first half in one append, then the rest message by message.
    const std::size_t half = t.pieces.size() / 2;
    std::string first;
    for (std::size_t i = 0; i < half; ++i)
        first += t.pieces[i];
    const QTextDocument* before = incremental.document();
    incremental.AppendRtf(first);
    EXPECT_EQ(incremental.document(), before);
    EXPECT_TRUE(incremental.toPlainText().isEmpty());
    incremental.EndRtf();
    EXPECT_NE(incremental.document(), before);
    // Every later append only adds at the end: nothing before it is removed or changed.
    int end = 0;
    QObject::connect(incremental.document(), &QTextDocument::contentsChange,
                     [&](int from, int removed, int) {
                         EXPECT_GE(from, end - 1);
                         EXPECT_EQ(removed, 0);
                     });
    for (std::size_t i = half; i < t.pieces.size(); ++i) {
        if (!t.tables[i].empty()) {
            ASSERT_TRUE(incremental.ReplaceColorTable(t.tables[i]));
        }
        end = incremental.document()->characterCount();
        incremental.AppendRtf(t.pieces[i]);
    }
    EXPECT_EQ(incremental.ReadRtf(), fresh.ReadRtf());
    EXPECT_EQ(incremental.toPlainText(), fresh.toPlainText());
    EXPECT_EQ(incremental.document()->blockCount(), fresh.document()->blockCount());
    EXPECT_NE(fresh.ReadRtf().find("\\cf2 colour"), std::string::npos);
    EXPECT_NE(fresh.ReadRtf().find("chatpic star.gif"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Messages, AppendingPieces, ::testing::Values(6, 1000));

TEST(RichEditControlRtf, AppendedPicturesGoWhereAGroupWouldBe) {
    PictureStore store;
    const std::string start = kHeader + "\r\n" + kStart;
    RichEditControl appended(nullptr, &store);
    appended.BeginRtf();
    appended.AppendRtf(start + "a\\b\r\n\\par ");
    ASSERT_TRUE(appended.AppendPicture("star.gif", FixtureFile("smile.gif")));
    appended.AppendRtf("b");
    ASSERT_TRUE(appended.AppendPlaceholder("gone.gif"));
    appended.EndRtf();

    RichEditControl loaded(nullptr, &store);
    loaded.LoadRtf(start + "a\\b\r\n\\par {\\object\\objemb{\\result{\\*\\chatpic star.gif}}}b"
                           "{\\object\\objemb{\\result{\\*\\chatpic gone.gif}}}\\par }");
    EXPECT_EQ(appended.ReadRtf(), loaded.ReadRtf());
    EXPECT_EQ(Shown(appended), "a ¶ {b}[pic star.gif]|{b}b|{b}[pic gone.gif]");

    QString error;
    EXPECT_FALSE(appended.AppendPicture("x.gif", FixtureFile("missing.gif"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(appended.ReadRtf(), loaded.ReadRtf());
}

// Messages appended to a shown transcript leave the reader's selection where it is, and a
// caret at the end stays at the end.
TEST(RichEditControlRtf, AppendsKeepTheSelectionAndACaretAtTheEnd) {
    const std::string start = kHeader + "\r\n" + kStart;
    RichEditControl control;
    control.BeginRtf();
    control.AppendRtf(start + "first line\r\n\\par ");
    control.EndRtf();

    control.SetSelection(0, 5);
    control.AppendRtf("second\r\n\\par ");
    EXPECT_EQ(control.textCursor().selectedText(), "first");

    control.SetSelection(control.document()->characterCount() - 1,
                         control.document()->characterCount() - 1);
    control.AppendRtf("\\b third\\b0\r\n\\par ");
    control.AppendRtf("fourth");
    EXPECT_EQ(control.textCursor().position(), control.document()->characterCount() - 1);
    EXPECT_EQ(control.toPlainText(), "first line\nsecond\nthird\nfourth");
}

// Clearing the control between appends empties the document's formats as well; what is
// appended after it keeps its own.
TEST(RichEditControlRtf, AppendsAfterClearingKeepTheirFormats) {
    RichEditControl control;
    control.BeginRtf();
    control.AppendRtf(kHeader + "\r\n" + kStart + "a\\b b\\i c\r\n\\par ");
    control.EndRtf();
    control.clear();
    control.AppendRtf("d\\b0 e\\i0 f");
    // The paragraph break read before the clearing was still pending.
    EXPECT_EQ(Shown(control), " ¶ {b,i}d|{i}e|f");
}

// Characters the document would take for paragraph or frame marks or for an object show as
// text: none of them breaks the paragraph or makes a picture.
TEST(RichEditControlRtf, MarkCharactersInTheTextStayText) {
    RichEditControl control;
    control.LoadRtf(kHeader + "\r\n" + kStart +
                    "a\\u8233?b\\u-4?c\\u-560?d\\u-559?e\\u10?f\\u13?g\r\n\\par }\r\n");
    EXPECT_EQ(control.document()->blockCount(), 1);
    EXPECT_EQ(control.toPlainText(), QString::fromUtf8("a b\uFFFDc\uFFFDd\uFFFDe f g"));
}

TEST(RichEditControlRtf, LoadingLeavesNoUndoStep) {
    RichEditControl control;
    control.LoadRtf(kHeader + "\r\n" + kStart + "text\r\n\\par }\r\n");
    EXPECT_FALSE(control.document()->isUndoAvailable());
    control.BeginRtf();
    control.AppendRtf(kHeader + "\r\n" + kStart + "more");
    control.EndRtf();
    control.AppendRtf(" and more");
    EXPECT_FALSE(control.document()->isUndoAvailable());
    EXPECT_EQ(control.toPlainText(), "more and more");
}

}  // namespace
