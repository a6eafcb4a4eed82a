// The transcript's string operations: colour-table merge, message append, picture groups
// to markers, name lines, and the marker scan.
#include "Transcript.h"
#include "PictureMarkers.h"

#include <gtest/gtest.h>

using namespace chat;

namespace {

const std::string kHead =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman\\fprq2"
    "\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}";
const std::string kText = "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 ";
const std::string kRed = "\\red255\\green0\\blue0";
const std::string kBlue = "\\red0\\green0\\blue255";
const std::string kGreen = "\\red0\\green128\\blue0";

// A body as the input control writes it: CR LF lines, optional table on line 2.
std::string Body(const std::string& text, const std::vector<std::string>& colours = {}) {
    std::string body = kHead + "\r\n";
    if (!colours.empty()) {
        body += "{\\colortbl ;";
        for (const auto& c : colours)
            body += c + ";";
        body += "}\r\n";
    }
    return body + kText + text + "\r\n\\par }\r\n";
}

// A transcript with the given table (or none).
std::string Document(const std::vector<std::string>& colours = {}) {
    std::string doc = kHead + "\n";
    if (!colours.empty()) {
        doc += "{\\colortbl ;";
        for (const auto& c : colours)
            doc += c + ";";
        doc += "} \n";
    }
    return doc + kText + "\n\\par }\n";
}

TEST(TranscriptTest, EmptyDocumentIsTheThreeLineTemplate) {
    EXPECT_EQ(std::string(kEmptyDocument), Document());
}

struct MergeCase {
    const char* name;
    std::string body, document;
    std::string expectedBody, expectedDocument;
};

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, MergesAndRenumbers) {
    MergeCase c = GetParam();
    MergeColorTable(c.body, c.document);
    EXPECT_EQ(c.body, c.expectedBody);
    EXPECT_EQ(c.document, c.expectedDocument);
}

std::string Refs(int n) {  // "\cf1 x\cf2 x...\cfn x"
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "\\cf" + std::to_string(i) + " x";
    return s;
}

std::vector<std::string> Shades(int from, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back("\\red" + std::to_string(from + i) + "\\green0\\blue0");
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MergeTest,
    ::testing::Values(
        MergeCase{"NoColoursAnywhere", Body("hi"), Document(), Body("hi"), Document()},
        MergeCase{"FirstColouredMessageMovesItsTable", Body("\\cf1 hi", {kRed}), Document(),
                  Body("\\cf1 hi"), Document({kRed})},
        MergeCase{"PlainBodyAfterColoursStartsInAutomaticColour", Body("hi"), Document({kRed}),
                  kHead + "\r\n\\cf0" + kText + "hi\r\n\\par }\r\n", Document({kRed})},
        // The worked example: document red; body blue then red, referring to 1 then 2.
        MergeCase{"WorkedExample", Body("\\cf1 a\\cf2 b", {kBlue, kRed}), Document({kRed}),
                  Body("\\cf2 a\\cf1 b"), Document({kRed, kBlue})},
        MergeCase{"SecondDocumentEntryKeepsNumberTwo", Body("\\cf1 a", {kGreen}),
                  Document({kRed, kGreen}), Body("\\cf2 a"), Document({kRed, kGreen})},
        MergeCase{"AutomaticColourIsNeverTouched", Body("\\cf0 a\\cf1 b\\cf0 c", {kBlue}),
                  Document({kRed}), Body("\\cf0 a\\cf2 b\\cf0 c"), Document({kRed, kBlue})},
        // References 1 and 12 are renumbered independently: 1 -> 2, 12 -> 13.
        MergeCase{"OneAndTwelve", Body(Refs(12), Shades(1, 12)), Document({kRed}), Body([] {
                      std::string s;
                      for (int i = 1; i <= 12; ++i)
                          s += "\\cf" + std::to_string(i + 1) + " x";
                      return s;
                  }()),
                  [] {
                      auto all = Shades(1, 12);
                      all.insert(all.begin(), kRed);
                      return Document(all);
                  }()},
        // Forty colours, all new: beyond the letters of a placeholder scheme, still exact.
        MergeCase{"FortyNewColours", Body(Refs(40), Shades(100, 40)), Document({kRed}), Body([] {
                      std::string s;
                      for (int i = 1; i <= 40; ++i)
                          s += "\\cf" + std::to_string(i + 1) + " x";
                      return s;
                  }()),
                  [] {
                      auto all = Shades(100, 40);
                      all.insert(all.begin(), kRed);
                      return Document(all);
                  }()},
        // A table that is not alone on line 2 is text; the body is treated as plain.
        MergeCase{"TableElsewhereIsText", Body("{\\colortbl ;\\red1\\green1\\blue1;}"), Document(),
                  Body("{\\colortbl ;\\red1\\green1\\blue1;}"), Document()}),
    [](const auto& info) { return info.param.name; });

// A body whose second line only looks like a table: moved into the transcript, the table's
// group would never close and everything shown after it would vanish. The line stays text.
std::string BodyWithLine2(const std::string& line) {
    return kHead + "\r\n" + line + "\r\n" + kText + "hi\r\n\\par }\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    NotATable, MergeTest,
    ::testing::Values(
        MergeCase{"EscapedClosingBrace", BodyWithLine2("{\\colortbl ;\\}"), Document(),
                  BodyWithLine2("{\\colortbl ;\\}"), Document()},
        MergeCase{"BinarySwallowsTheBrace", BodyWithLine2("{\\colortbl ;\\red1\\bin2;}"),
                  Document({kRed}),
                  kHead + "\r\n\\cf0{\\colortbl ;\\red1\\bin2;}\r\n" + kText + "hi\r\n\\par }\r\n",
                  Document({kRed})},
        MergeCase{"GroupInsideTheTable", BodyWithLine2("{\\colortbl ;\\red1{\\green2;}"),
                  Document(), BodyWithLine2("{\\colortbl ;\\red1{\\green2;}"), Document()}),
    [](const auto& info) { return info.param.name; });

TEST(TranscriptTest, AppendInsertsHeaderAndPieceBeforeTheFinalMark) {
    std::string doc(kEmptyDocument);
    const std::string header = NameLine("A", {true, true});
    const std::string inserted = AppendMessage(header, Body("hello"), doc);
    EXPECT_EQ(inserted, header + "\n" + kText + "hello\r");
    EXPECT_EQ(doc, kHead + "\n" + kText + "\n" + header + "\n" + kText + "hello\r\\par }\n");

    // A body without its final mark adds only the header.
    const std::string second = NameLine("B", {false, true});
    AppendMessage(second, kHead + "\r\nno end", doc);
    EXPECT_EQ(doc.substr(doc.size() - second.size() - 7), second + "\\par }\n");
}

TEST(TranscriptTest, HostileBracesInABodyCannotSwallowTheTranscript) {
    std::string doc(kEmptyDocument);
    AppendMessage("", Body("{\\*\\x open {{"), doc);
    AppendMessage("", Body("}}} close"), doc);
    // The text pieces are closed off where they end: braces balance inside each.
    int depth = 0, lowest = 0;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        if (doc[i] == '\\') {
            ++i;
            continue;
        }
        depth += doc[i] == '{';
        depth -= doc[i] == '}';
        if (i + 6 < doc.size())
            lowest = std::min(lowest, depth);
    }
    EXPECT_EQ(depth, 0);
    EXPECT_GE(lowest, 0);
    EXPECT_NE(doc.find("close"), std::string::npos);
}

TEST(TranscriptTest, NameLines) {
    EXPECT_EQ(NameLine("A", {true, true}), "\\cf0 A \xbb\xa1:\n\\par     \n");
    EXPECT_EQ(NameLine("A", {false, true}), "\\par\\cf0 A \xbb\xa1:\n\\par     \n");
    EXPECT_EQ(NameLine("me", {true, false}), "me \xbb\xa1:\n\\par     \n");
    EXPECT_EQ(NameLine("me", {false, false}), "\\par me \xbb\xa1:\n\\par     \n");
    // A Big5 name whose second byte is a backslash stays as it is; ASCII RTF syntax and a
    // lone lead byte are escaped.
    EXPECT_EQ(NameLine("\xb3\x5c", {true, false}), "\xb3\x5c \xbb\xa1:\n\\par     \n");
    EXPECT_EQ(NameLine("a}{\\b", {true, false}), "a\\'7d\\'7b\\'5c"
                                                 "b \xbb\xa1:\n\\par     \n");
    EXPECT_EQ(NameLine("x\xa4", {true, false}), "x\\'a4 \xbb\xa1:\n\\par     \n");
}

TEST(TranscriptTest, PictureGroupsBecomeMarkersNamedByTheirOwnGroup) {
    const std::string star = "{\\object\\objemb{\\*\\objclass ChatPicture}{\\result{\\*\\chatpic "
                             "star.gif}}}";
    const std::string rose = "{\\object\\objemb{\\*\\objclass ChatPicture}{\\result{\\*\\chatpic "
                             "rose.gif}}}";
    EXPECT_EQ(EncodePictureGroups(Body("plain")), Body("plain"));
    EXPECT_EQ(EncodePictureGroups(Body("a" + rose + "b" + star + "c")),
              Body("a" + Marker("rose.gif") + "b" + Marker("star.gif") + "c"));
}

TEST(PictureMarkersTest, OnlyTableNamesWithThePrefixBecomePictures) {
    const std::string text = "a" + Marker("star.gif") + "b<OBJECT>rose.gif</OBJECT>c" +
                             Marker("../x.gif") + Marker("/etc/passwd") +
                             Marker("C:\\Windows\\x.gif") + Marker(std::string(10000, 'n')) +
                             Marker("star.gif") + "d";
    const auto pieces = SplitAtMarkers(text);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, "a");
    EXPECT_EQ(pieces[0].picture, "star.gif");
    EXPECT_EQ(pieces[1].picture, "star.gif");
    EXPECT_EQ(pieces[2].text, "d");
    EXPECT_FALSE(pieces[2].picture);
    // Everything that is not a picture stayed as text.
    EXPECT_NE(pieces[1].text.find("../x.gif"), std::string_view::npos);
    EXPECT_NE(pieces[1].text.find("<OBJECT>rose.gif"), std::string_view::npos);
}

TEST(PictureMarkersTest, UnfinishedMarkerEndsTheScan) {
    const std::string text =
        "x" + std::string(kMarkerPrefix) + "<OBJECT>star.gif" + Marker("rose.gif");
    const auto pieces = SplitAtMarkers(text);
    // "<OBJECT>star.gif" + prefix + "<OBJECT>rose.gif</OBJECT>": the first "<OBJECT>" closes
    // at rose's "</OBJECT>" with a name that is not in the table, so nothing is a picture.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].text, text);
    const auto open = SplitAtMarkers("a<OBJECT>never closed " + Marker("star.gif").substr(0, 20));
    ASSERT_EQ(open.size(), 1u);
}

TEST(PictureMarkersTest, Table) {
    EXPECT_EQ(PictureNameAt(7), "regular_smile.gif");
    EXPECT_EQ(PictureNameAt(0), "49_49.gif");
    EXPECT_EQ(PictureNameAt(14), "kiss.gif");
    EXPECT_FALSE(PictureNameAt(15));
    EXPECT_FALSE(PictureNameAt(-1));
}

}  // namespace
