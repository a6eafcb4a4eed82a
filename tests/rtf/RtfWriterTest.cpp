// The RTF writer: the exact bytes of the document shape that the rich-text layer cuts by
// fixed lines and literals, and that every document it writes reads back unchanged.
#include "RtfWriter.h"
#include "B5.h"
#include "RtfReader.h"
#include "RtfTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace chat::rtf;
using namespace chat::rtf::test;
using chat::testing::B5;

namespace {

const std::string kHeader(kHeaderLine);
const std::string kStart(kTextStart);
constexpr Rgb kRed = MakeRgb(255, 0, 0);
constexpr Rgb kBlue = MakeRgb(0, 0, 255);

// Lines joined and ended with CR LF.
std::string Lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

// A writer row: build fills a fresh DocumentBuilder, and expected holds the exact RTF bytes.
struct WriteCase {
    const char* name;
    std::function<void(DocumentBuilder&)> build;
    std::string expected;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WriterTable : public ::testing::TestWithParam<WriteCase> {};

// Three checks: the exact bytes; then the Describe texts, which give a readable diff on failure;
// then full Document equality, so nothing that Describe leaves out can differ after reading back.
TEST_P(WriterTable, WritesExactBytesAndReadsBack) {
    DocumentBuilder builder;
    GetParam().build(builder);
    const Document document = builder.Take();
    const std::string rtf = WriteRtf(document);
    EXPECT_EQ(rtf, GetParam().expected);
    EXPECT_EQ(Describe(ReadRtf(rtf)), Describe(document));
    EXPECT_EQ(ReadRtf(rtf), document);
}

// The default CharFormat, used for the plain runs.
const CharFormat kPlain;

// Worked rows. Even an empty document gets the head, the text-start line and the closing "\par }".
// Colours enter the table in first-use order, red as 1 and blue as 2, and \cf0 returns to
// automatic. Effects still on are switched off before each paragraph ends. The space after \b0 is
// its delimiter, so "\b0  " writes only one space of text.
INSTANTIATE_TEST_SUITE_P(
    Shapes, WriterTable,
    ::testing::Values(
        WriteCase{"EmptyDocument", [](DocumentBuilder&) {}, Lines({kHeader, kStart, "\\par }"})},
        WriteCase{"OneLine", [](DocumentBuilder& b) { b.Text("hello world", kPlain); },
                  Lines({kHeader, kStart + "hello world", "\\par }"})},
        WriteCase{"TwoParagraphs",
                  [](DocumentBuilder& b) {
                      b.Text("first", kPlain);
                      b.ParagraphBreak();
                      b.Text("second", kPlain);
                  },
                  Lines({kHeader, kStart + "first", "\\par second", "\\par }"})},
        WriteCase{"TrailingEmptyParagraph",
                  [](DocumentBuilder& b) {
                      b.Text("a", kPlain);
                      b.ParagraphBreak();
                  },
                  Lines({kHeader, kStart + "a", "\\par ", "\\par }"})},
        WriteCase{"FormatsAndColours",
                  [](DocumentBuilder& b) {
                      b.Text("first paragraph text", kPlain);
                      b.Text("red", Colored(kRed));
                      b.Text(" auto ", kPlain);
                      b.Text("bold", Bold());
                      b.Text(" ", kPlain);
                      b.Text("it", Italic());
                      b.ParagraphBreak();
                      b.Text("x", Colored(kBlue));
                      b.Text("y", Colored(kRed));
                      b.Text("u", CharFormat{true, false, true, kBlue});
                  },
                  Lines({kHeader, "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}",
                         kStart + "first paragraph text\\cf1 red\\cf0  auto \\b bold\\b0  "
                                  "\\i it\\i0",
                         "\\par \\cf2 x\\cf1 y\\cf2\\b\\ul u\\cf0\\b0\\ulnone", "\\par }"})},
        WriteCase{"Picture",
                  [](DocumentBuilder& b) {
                      b.Text("a", kPlain);
                      // A picture's format is written before its group, so the bold of star.gif is
                      // switched off by \b0 before the plain b.
                      b.Picture("regular_smile.gif", kPlain);
                      b.Picture("star.gif", Bold());
                      b.Text("b", kPlain);
                  },
                  Lines({kHeader,
                         kStart + "a{\\object\\objemb{\\*\\objclass ChatPicture}{\\result"
                                  "{\\*\\chatpic regular_smile.gif}}}\\b{\\object\\objemb"
                                  "{\\*\\objclass ChatPicture}{\\result{\\*\\chatpic star.gif}}}"
                                  "\\b0 b",
                         "\\par }"})},
        WriteCase{"Big5TextWithAsciiTrailBytes",
                  [](DocumentBuilder& b) { b.Text(B5("新細明體 許功蓋"), kPlain); },
                  Lines({kHeader,
                         kStart + "\\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9 "
                                  "\\'b3\\'5c\\'a5\\'5c\\'bb\\'5c",
                         "\\par }"})},
        WriteCase{"AngleBracketsAndRtfSyntax",
                  [](DocumentBuilder& b) { b.Text("</MSG>{\\}", Bold()); },
                  Lines({kHeader, kStart + "\\b\\'3c/MSG\\'3e\\'7b\\'5c\\'7d\\b0", "\\par }"})},
        WriteCase{"CharactersBig5Lacks",
                  [](DocumentBuilder& b) {
                      b.Text("caf", kPlain);
                      b.Unicode(0xe9, kPlain);
                      b.Unicode(0x1f600, kPlain);
                      b.Text("!", kPlain);
                  },
                  Lines({kHeader, kStart + "caf\\u233?\\u-10179?\\u-8704?!", "\\par }"})},
        WriteCase{"TabsLineBreaksAndControlBytes",
                  [](DocumentBuilder& b) {
                      b.Text("a", kPlain);
                      b.Tab(kPlain);
                      b.Text("b", kPlain);
                      b.LineBreak(kPlain);
                      // A raw tab and the control bytes in text are escaped as hex, unlike Tab(),
                      // which writes \tab.
                      b.Text(std::string("d\x01\t\x7f", 4), kPlain);
                  },
                  Lines({kHeader, kStart + "a\\tab b\\line d\\'01\\'09\\'7f", "\\par }"})}),
    [](const auto& info) { return std::string(info.param.name); });

// Each bad name is refused and leaves the writer's output that of an empty document. The list
// covers the empty name, braces, a backslash, a space, angle brackets, a parent path and raw Big5
// bytes.
TEST(RtfWriter, RefusesPictureNamesThatCouldBreakTheGroup) {
    for (const char* bad :
         {"", "a}}}b.gif", "a\\b.gif", "a b.gif", "<x>.gif", "../x.gif", "\xb7\x73.gif"}) {
        RtfWriter writer;
        EXPECT_FALSE(writer.Picture(bad, CharFormat{})) << bad;
        EXPECT_EQ(writer.Finish(), Lines({kHeader, kStart, "\\par }"})) << bad;
    }
    EXPECT_TRUE(IsValidPictureName("49_49.gif"));
    // A name of 256 'a' bytes is refused, so length alone can make a name fail.
    EXPECT_FALSE(IsValidPictureName(std::string(256, 'a')));
}

// Braces written as text next to the pictures must not form a "}}}" before a picture group ends.
// Each cut must hold exactly one picture name, in order.
TEST(RtfWriter, EachPictureGroupEndsAtItsFirstTripleBrace) {
    // The outgoing encoder cuts from "{\object\objemb" to the first "}}}" after it.
    DocumentBuilder b;
    b.Text("}", Bold());
    b.Picture("rose.gif", Bold());
    b.Text("}}", Colored(kRed));
    b.Picture("kiss.gif", kPlain);
    const std::string rtf = WriteRtf(b.Take());
    std::vector<std::string> names;
    for (std::size_t pos = rtf.find("{\\object\\objemb"); pos != std::string::npos;
         pos = rtf.find("{\\object\\objemb", pos)) {
        const std::size_t end = rtf.find("}}}", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string group = rtf.substr(pos, end + 3 - pos);
        // 9 is the length of "\chatpic ": a backslash, seven letters and a space. The name runs up
        // to the three closing braces, which the substr leaves off.
        const std::size_t name = group.find("\\chatpic ") + 9;
        names.push_back(group.substr(name, group.size() - 3 - name));
        // Searching again from past the cut finds the next group, not the same one.
        pos = end + 3;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"rose.gif", "kiss.gif"}));
}

}  // namespace
