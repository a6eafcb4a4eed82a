// Selection, character format masks, find, and lines of the rich edit control.
#include "RichEditControl.h"
#include "RichEditTestSupport.h"
#include "RtfWriter.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <cmath>

#include <gtest/gtest.h>

using namespace chat;
using namespace chat::rtf::test;
using F = RichEditCharFormat;

namespace {

// The colour table puts red at index 1 and blue at index 2, so \cf1 and \cf2 in the samples below
// name those colours and \cf0 goes back to automatic colour.
const std::string kHead = std::string(rtf::kHeaderLine) + "\r\n" +
                          "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n" +
                          std::string(rtf::kTextStart);

// "plain" 0-5, "bold" 5-9, "boldit" 9-15, "red" 15-18, "blue" 18-22, "red" 22-25.
std::string Sample() {
    // After \b0\i0 the three coloured runs are neither bold nor italic, and only "plain", "bold"
    // and "boldit" keep automatic colour; the closing \par leaves one text paragraph.
    return kHead +
           "plain\\b bold\\i boldit\\b0\\i0\\cf1 red\\cf2 blue\\cf1 red\\cf0\r\n\\par }\r\n";
}

// The mask names only bold, so SetSelectionCharFormat changes bold and leaves italic, underline
// and colour as they were: applying it over "plain" and "bold" does not touch the italic of
// "boldit".
F BoldFormat(bool on) {
    F f;
    f.mask = F::kBold;
    f.bold = on;
    return f;
}

// A selection range and the mask SelectionCharFormat should report for it; bold and autoColor are
// compared whether or not their bits are in the mask, and in the mixed cases the expected values
// are those of the first selected character.
struct MaskCase {
    const char* name;
    int start, end;
    unsigned uniform;  // attributes expected uniform
    bool bold;
    bool autoColor;
    friend void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }
};

class SelectionMask : public ::testing::TestWithParam<MaskCase> {};

// Every case loads the same Sample, so the offsets in the cases refer to its runs.
TEST_P(SelectionMask, ReportsWhatIsUniform) {
    const MaskCase& c = GetParam();
    RichEditControl control;
    control.LoadRtf(Sample());
    control.SetSelection(c.start, c.end);
    const F f = control.SelectionCharFormat();
    EXPECT_EQ(f.mask, c.uniform);
    EXPECT_EQ(f.bold, c.bold);
    EXPECT_EQ(f.autoColor, c.autoColor);
}

// All five attribute bits; each case removes the bits whose attribute differs inside its range.
constexpr unsigned kAll = F::kBold | F::kItalic | F::kUnderline | F::kColor | F::kAutoColor;

// RedAndBlue covers red 15-18 and blue 18-22: the colours differ, so kColor drops, but both are
// explicit, so kAutoColor stays with autoColor false. BoldItalicAutoAndPlainRed covers "dit"
// (bold, italic, automatic) and "red" (plain, red), so only underline, off in both, agrees. An
// empty selection at 7, inside "bold", reports every bit with bold set.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SelectionMask,
    ::testing::Values(MaskCase{"AllBold", 5, 15, kAll & ~F::kItalic, true, true},
                      MaskCase{"PlainAndBold", 0, 9, kAll & ~F::kBold, false, true},
                      MaskCase{"SameRedTwice", 15, 18, kAll, false, false},
                      MaskCase{"RedAndBlue", 15, 22, kAll & ~F::kColor, false, false},
                      MaskCase{"BoldItalicAutoAndPlainRed", 12, 18, F::kUnderline, true, true},
                      MaskCase{"EmptySelectionIsNextTyped", 7, 7, kAll, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RichEditSelection, ApplyingChangesOnlyTheMaskedAttributes) {
    RichEditControl control;
    control.LoadRtf(Sample());
    // Toggle bold the way the rich-text layer does: mixed -> set, uniform -> flip.
    control.SetSelection(0, 9);
    // 0-9 spans plain "plain" and bold "bold", so bold is mixed and the mask lacks kBold; the
    // toggle then sets bold rather than flipping it.
    F f = control.SelectionCharFormat();
    ASSERT_FALSE(f.mask & F::kBold);
    control.SetSelectionCharFormat(BoldFormat(true));
    EXPECT_EQ(Shown(control), "{b}plainbold|{b,i}boldit|{#ff0000}red|{#0000ff}blue|{#ff0000}red");
    f = control.SelectionCharFormat();
    ASSERT_TRUE(f.mask & F::kBold);
    // Now the whole range is bold, so the mask has kBold and flipping f.bold clears it; "plain"
    // and "bold" merge into one plain run.
    control.SetSelectionCharFormat(BoldFormat(!f.bold));
    EXPECT_EQ(Shown(control), "plainbold|{b,i}boldit|{#ff0000}red|{#0000ff}blue|{#ff0000}red");

    // A colour over mixed colours, then back to automatic.
    control.SetSelection(12, 22);
    // 12-22 spans "dit" of "boldit", red and blue; the new colour replaces both colours while
    // "dit" keeps bold and italic, and the last "red" lies outside the range.
    control.SetSelectionCharFormat(F{F::kColor, false, false, false, false, QColor(0, 128, 0)});
    EXPECT_EQ(Shown(control), "plainbold|{b,i}bol|{b,i,#008000}dit|{#008000}redblue|{#ff0000}red");
    // With autoColor true the colour is cleared instead of set, so the range goes back to
    // automatic and "dit" rejoins "bol".
    control.SetSelectionCharFormat(F{F::kColor, false, false, false, true, QColor()});
    EXPECT_EQ(Shown(control), "plainbold|{b,i}boldit|redblue|{#ff0000}red");
}

// A palette text colour of 1,2,3 makes the explicit copy of the automatic colour visible in Shown
// and in the colour table.
TEST(RichEditSelection, CancelledColourChoiceMakesAutomaticExplicit) {
    RichEditControl control;
    QPalette palette = control.palette();
    palette.setColor(QPalette::Text, QColor(1, 2, 3));
    control.setPalette(palette);
    control.LoadRtf(Sample());
    control.SetSelection(3, 18);  // automatic, then red
    F f = control.SelectionCharFormat();
    // 3-18 mixes automatic and red, so kAutoColor is missing from the mask.
    ASSERT_FALSE(f.mask & F::kAutoColor);
    f.autoColor = false;
    // Only the automatic characters 3-15 take the palette's text colour 1,2,3; the red run keeps
    // red, and 0-3 outside the range stays automatic.
    control.SetSelectionCharFormat(F{F::kAutoColor, false, false, false, false, f.color});
    EXPECT_EQ(Shown(control),
              "pla|{#010203}in|{b,#010203}bold|{b,i,#010203}boldit|{#ff0000}red|{#0000ff}blue|"
              "{#ff0000}red");
    // The colour table now appears in what the input box sends.
    EXPECT_NE(control.ReadRtf().find("\\red1\\green2\\blue3;"), std::string::npos);
}

TEST(RichEditSelection, EmptySelectionSetsTheFormatOfTypedText) {
    RichEditControl control;
    control.LoadRtf(Sample());
    control.SetSelection(2, 2);
    // At an empty selection the format is stored for typing, so the "X" inserted at 2 comes out
    // bold and red while the text around it is unchanged.
    control.SetSelectionCharFormat(F{F::kBold | F::kColor, true, false, false, false, Qt::red});
    control.insertPlainText("X");
    EXPECT_EQ(Shown(control),
              "pl|{b,#ff0000}X|ain|{b}bold|{b,i}boldit|{#ff0000}red|{#0000ff}blue|{#ff0000}red");
}

TEST(RichEditSelection, FindMatchesCaseOverTheWholeText) {
    RichEditControl control;
    control.LoadRtf(kHead + "first\r\n\\par {\\object\\objemb{\\result{\\*\\chatpic a.gif}}}"
                            "OBJET200410OBJECT<OBJECT>star.gif</OBJECT> x\r\n\\par }\r\n");
    // "first" and its paragraph break are 6 characters, the picture one more.
    EXPECT_EQ(control.Find(QStringLiteral("OBJET200410OBJECT<OBJECT>star.gif</OBJECT>")), 7);
    // "OBJET200410OBJECT" is 17 characters, so "<OBJECT>star" starts at 7 + 17 = 24.
    EXPECT_EQ(control.Find(std::string_view("<OBJECT>star")), 24);
    // Matching is case-sensitive: the lowercase form is not found.
    EXPECT_EQ(control.Find(QStringLiteral("objet200410object")), -1);
    EXPECT_EQ(control.Find(QStringLiteral("absent")), -1);
    // An empty search string gives -1 rather than a match at 0.
    EXPECT_EQ(control.Find(QString()), -1);
}

TEST(RichEditSelection, SelectAllCollapseHideAndDelete) {
    RichEditControl control;
    control.LoadRtf(kHead + "hello\r\n\\par world\r\n\\par }\r\n");
    // An end of -1 runs to the end of the text: "hello", the paragraph break and "world" make 11
    // characters.
    control.SetSelection(0, -1);
    EXPECT_EQ(control.Selection(), std::make_pair(0, 11));
    control.SetSelection(2, 4);
    // A start of -1 collapses the selection to its end, so the caret stays at 4.
    control.SetSelection(-1, 0);
    EXPECT_EQ(control.Selection(), std::make_pair(4, 4));  // caret kept

    control.SetSelection(6, 9);
    // While hidden, the cursor shows no selection, but Selection() still reports 6-9 and
    // ReplaceSelection acts on it: "wor" becomes "W".
    control.HideSelection(true);
    EXPECT_FALSE(control.textCursor().hasSelection());  // nothing shown
    EXPECT_EQ(control.Selection(), std::make_pair(6, 9));
    control.ReplaceSelection(QStringLiteral("W"));
    EXPECT_EQ(control.toPlainText(), "hello\nWld");
    control.SetSelection(0, 1);
    // Unhiding shows the selection set while hidden, not the earlier 6-9.
    control.HideSelection(false);
    EXPECT_EQ(control.textCursor().selectedText(), "h");
    control.DeleteSelection();
    EXPECT_EQ(control.toPlainText(), "ello\nWld");
}

TEST(RichEditSelection, LinesFirstVisibleLineAndScrolling) {
    RichEditControl control;
    control.setLineWrapMode(QTextEdit::WidgetWidth);
    control.resize(240, 120);
    control.show();
    std::string body;
    for (int i = 0; i < 40; ++i)
        body += "line " + std::to_string(i) + "\r\n\\par ";
    // Two 120-character words cannot fit a 240-pixel width, so they wrap, and LineCount counts
    // display lines: at least 40 numbered lines plus 2.
    body += std::string(120, 'w') + " " + std::string(120, 'w');  // wraps
    control.LoadRtf(kHead + body + "\r\n\\par }\r\n");

    const int lines = control.LineCount();
    EXPECT_GE(lines, 42);
    EXPECT_EQ(control.FirstVisibleLine(), 0);
    // ScrollLines moves relative to the current first visible line: 0 + 10, then 10 - 4 = 6.
    control.ScrollLines(10);
    EXPECT_EQ(control.FirstVisibleLine(), 10);
    control.ScrollLines(-4);
    EXPECT_EQ(control.FirstVisibleLine(), 6);
    // The conversation windows bring the end into view: scroll by n - f - 12. The line
    // lands at the top even where the text ends above the bottom edge, and down to the
    // last line.
    control.ScrollLines(lines - control.FirstVisibleLine() - 5);
    // Even with only five lines left below it, the requested line becomes the first visible one.
    EXPECT_EQ(control.FirstVisibleLine(), lines - 5);
    control.ScrollLines(1000);
    EXPECT_EQ(control.FirstVisibleLine(), lines - 1);
    control.ScrollLines(-1000);
    EXPECT_EQ(control.FirstVisibleLine(), 0);

    control.SetSelection(0, -1);
    control.SetSelection(-1, 0);
    control.ScrollCaretIntoView();
    EXPECT_GT(control.FirstVisibleLine(), 30);
}

// A large document is laid out after it is installed, a slice at a time, holding back Qt's own
// lazy layout meanwhile: the layout reaches the end, and the scroll bar covers the whole.
TEST(RichEditSelection, ALargeDocumentIsLaidOutToItsEndAndTheScrollBarCoversIt) {
    RichEditControl control;
    control.resize(240, 120);
    control.show();
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body += "line " + std::to_string(i) + "\r\n\\par ";
    control.LoadRtf(kHead + body + "the end\r\n\\par }\r\n");
    QTextDocument* document = control.document();
    // Up to 12000 rounds of at most 10 ms each, stopping as soon as the last block has been laid
    // out.
    for (int i = 0; i < 12000 && document->lastBlock().layout()->lineCount() == 0; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_GT(document->lastBlock().layout()->lineCount(), 0);
    // One more pass lets the scroll range follow the final document size before it is compared.
    QApplication::processEvents();
    const double height = document->documentLayout()->documentSize().height();
    // The scroll range is the document height less the visible height, within 2 pixels.
    EXPECT_NEAR(control.verticalScrollBar()->maximum(), height - control.viewport()->height(), 2);
}

}  // namespace
