// The RTF reader: what common rich edit controls write, the transcript shape that the
// rich-text layer builds, hostile input, and reading in pieces.
#include "RtfReader.h"
#include "B5.h"
#include "RtfTestSupport.h"
#include "RtfWriter.h"

#include <gtest/gtest.h>

#include <string>

using namespace chat::rtf;
using namespace chat::rtf::test;
using chat::testing::B5;

namespace {

const std::string kHeader(kHeaderLine);
const std::string kStart(kTextStart);

// Wraps a body in a document head that declares code page 950, so raw and escaped bytes in the
// rows are read as Big5.
std::string Doc(const std::string& body) {
    return "{\\rtf1\\ansi\\ansicpg950 " + body + "}";
}

// A row of the read tables: the input bytes and the Describe text expected. PrintTo prints only
// the name.
struct ReadCase {
    const char* name;
    std::string rtf;
    std::string expected;  // Describe() of the document read
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderTable, Reads) {
    EXPECT_EQ(Describe(ReadRtf(GetParam().rtf)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    WellFormed, ReaderTable,
    ::testing::Values(
        ReadCase{"FinalParagraphMarkOpensNoParagraph", Doc("a\\par b\\par "), "a ¶ b"},
        ReadCase{"EmptyLastParagraphIsKept", Doc("a\\par \\par "), "a ¶ "},
        ReadCase{"RawLineEndsAreIgnored", Doc("a\r\nb\nc\rd\\par "), "abcd"},
        ReadCase{"BackslashLineEndIsAParagraph", Doc("a\\\nb"), "a ¶ b"},
        ReadCase{"GroupsRestoreFormat", Doc("{\\b x{\\i y}}z"), "{b}x|{b,i}y|z"},
        ReadCase{"EffectsOffAndPlain",
                 Doc("\\b\\i\\ul a\\b0 b\\i0 c\\ul0 d\\ulw e\\ulnone f\\b\\i g\\plain h"),
                 "{b,i,u}a|{i,u}b|{u}c|d|{u}e|f|{b,i}g|h"},
        ReadCase{"ColourTableAndReferences",
                 Doc("{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
                     "\\cf2 b\\cf1 r\\cf0 a\\cf9 o"),
                 "{#0000ff}b|{#ff0000}r|ao"},
        ReadCase{"ColourZeroIsAlwaysAutomatic",
                 Doc("{\\colortbl\\red1\\green2\\blue3;\\red4\\green5\\blue6;}\\cf0 x\\cf1 y"),
                 "x|{#040506}y"},
        ReadCase{
            "OnlyTheFirstColourTableCounts",
            Doc("{\\colortbl ;\\red1\\green2\\blue3;}\\cf1 x{\\colortbl ;\\red9\\green9\\blue9;}"
                "y"),
            "{#010203}xy"},
        ReadCase{"SpacesEndingTheColourTableLineAreNotText",
                 Doc("{\\colortbl ;\\red1\\green2\\blue3;}  \n\\cf1 x {\\b  y}"),
                 "{#010203}x |{b,#010203} y"},
        ReadCase{"ControlSymbols", Doc("\\\\\\{\\}\\~\\-\\_x"), "\\{}|U+00A0|-x"},
        ReadCase{"SpecialCharacterWords", Doc("\\lquote a\\rquote\\emdash\\bullet"),
                 "U+2018|a|U+2019|U+2014|U+2022"},
        ReadCase{"TabsAndLineBreaks", Doc("a\\tab b\tc\\line d\\cell e"),
                 "a|<tab>|b|<tab>|c|<line>|d|<tab>|e"},
        ReadCase{"HexBytesAndLiteralsFormOneCharacter", Doc("\\'a4a\\'a4\\'a4"), "兀中"},
        ReadCase{"RawBig5WithBackslashTrail", Doc("\xb3\x5c\xa5\x5cpar"), "許功par"},
        ReadCase{"RawBig5WithBraceTrail", Doc("{\\b \xa4\x7d}x"), "{b}弓|x"},
        ReadCase{"LoneRawLeadBeforeAControlWord", Doc("a\xa4\r\n\\tab b"), "a\xef\xbf\xbd|<tab>|b"},
        ReadCase{"IgnorableDestinations",
                 Doc("{\\*\\generator Riched20;}{\\*\\unknown {\\b nested} x}a"
                     "{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}"),
                 "alink"},
        ReadCase{"OurPictureGroup",
                 Doc("a{\\object\\objemb{\\*\\objclass ChatPicture}{\\result{\\*\\chatpic "
                     "heart.gif}}}\\b{\\object\\objemb{\\*\\objclass ChatPicture}{\\result"
                     "{\\*\\chatpic 49_49.gif}}}b"),
                 "a|[pic heart.gif]|{b}[pic 49_49.gif]|{b}b"},
        ReadCase{"OtherObjectsAreSkipped",
                 Doc("{\\object\\objemb{\\*\\objclass Paint}{\\*\\objdata 0102}{\\result "
                     "shown elsewhere}}x"),
                 "x"},
        ReadCase{"PictureNameThatCouldBreakOutIsDropped",
                 Doc("{\\object\\objemb{\\result{\\*\\chatpic a\\'7d}}}b.gif}}}x"), "b.gifx"},
        ReadCase{"UnicodeWithFallbacks",
                 Doc("\\u233?{\\uc0 \\u8364 5}{\\uc2\\u20013\\'a4\\'a4 x}\\u-10179?\\u-8704?"),
                 "U+00E9|U+20AC|5|U+4E2D| x|U+1F600"},
        ReadCase{"FallbackSkipEndsAtAParagraphMark", Doc("\\uc9\\u20013 ab\\par c"), "U+4E2D ¶ c"},
        ReadCase{"FallbackSkipCountsWordsAndStopsAtGroups",
                 Doc("\\uc3\\u20013\\b\\'a4x y{\\u20013}z"), "U+4E2D| y|U+4E2D|z"},
        // A row of escapes read at once still gives the fallback only its first ones.
        ReadCase{"FallbackSkipTakesPartOfARowOfEscapes",
                 Doc("\\uc1\\u20013\\'a4\\'a4\\'a4 x\\uc3\\u20013\\'a4\\'a4\\'a4\\'a4\\'a4 y"),
                 "U+4E2D|中 x|U+4E2D|中 y"}),
    [](const auto& info) { return std::string(info.param.name); });

// Broken input is read as far as it goes. Stray closes are dropped instead of ending the document.
// Cut escapes and a cut colour table yield nothing. Huge numbers clamp. A \bin count larger than
// the rest of the input swallows only what follows it.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ReaderTable,
    ::testing::Values(
        ReadCase{"StrayClosingBracesNeverEndTheDocument", "{\\rtf1 a}}b}{\\b c}}d", "ab|{b}c|d"},
        ReadCase{"TruncatedHexEscape", "{\\rtf1 a\\'4", "a"},
        ReadCase{"HexEscapeWithOneDigit", "{\\rtf1 a\\'4zb}", "azb"},
        ReadCase{"LoneBackslashAtEnd", "{\\rtf1 a\\", "a"},
        ReadCase{"UnicodeWordWithoutNumber", "{\\rtf1 a\\u b\\u?c}", "ab?c"},
        ReadCase{"LoneSurrogates", "{\\rtf1 \\u-10179?a\\u-8704?b\\u-10179?}",
                 "U+FFFD|a|U+FFFD|b|U+FFFD"},
        ReadCase{"HugeNumbersClamp",
                 "{\\rtf1 {\\uc99999999999999999999 \\u99999999999999999999 x}"
                 "\\cf-99999999999999 y\\b99999999999999999999999 z}",
                 "U+FFFD|y|{b}z"},
        ReadCase{"HugeBinaryCountSwallowsOnlyWhatFollows", "{\\rtf1 a\\bin99999999999999 xyz}}}",
                 "a"},
        ReadCase{"BinaryDataHidesBraces", "{\\rtf1 a{\\pict\\bin3 }}}}b}", "ab"},
        ReadCase{"UnknownAndOverlongWords",
                 "{\\rtf1 \\foo a\\bar5 b\\" + std::string(40, 'z') + " c\\-d}", "abcd"},
        ReadCase{"TruncatedInsideAGroup", "{\\rtf1 a{\\b b{\\i c", "a|{b}b|{b,i}c"},
        ReadCase{"TruncatedColourTable", "{\\rtf1 {\\colortbl ;\\red255", ""},
        ReadCase{"TextBeforeAnyGroup", "plain}{\\b x", "plain|{b}x"},
        ReadCase{"DestinationWordsOutsideAGroupStartAreIgnored",
                 Doc("a \\pict b\\*\\par c {\\b \\fonttbl d}\\colortbl\\*\\object e"),
                 "a b ¶ c |{b}d|e"}),
    [](const auto& info) { return std::string(info.param.name); });

// Deep nesting is checked both closed and left open. The second half drives Feed and Finish
// directly so that depth() can be read before Finish.
TEST(RtfReader, HundredThousandNestedGroups) {
    const std::string deep = std::string(100000, '{') + "\\b x" + std::string(100000, '}');
    EXPECT_EQ(Describe(ReadRtf(deep)), "{b}x");

    // Left open: the stack holds them all without recursion and the text is still read.
    DocumentBuilder builder;
    RtfReader reader(builder);
    reader.Feed(std::string(100000, '{') + "y");
    // 100000 braces give depth 100001: depth() counts one level beyond the groups opened here.
    EXPECT_EQ(reader.depth(), 100001u);
    reader.Finish();
    EXPECT_EQ(Describe(builder.document()), "y");
}

// Each fixture file is read whole and compared with its Describe text. The file name goes into the
// failure message, so a mismatch names its fixture.
TEST(RtfReader, ReadsRichEditFixtures) {
    struct Fixture {
        const char* file;
        const char* expected;
    };
    const Fixture fixtures[] = {
        {"richedit_fonts.rtf",
         "中文 Arial |{b}bold| |{u}under ¶ {i,#ff0000}red italic|<tab>|after tab|<line>|"
         "next line ¶ plain |{#008000}green"},
        {"unicode.rtf", "caf|U+00E9 ¶ U+20AC|5 ¶ U+4E2D| x ¶ U+1F600"},
        {"pictures.rtf", "before  after ¶  end"},
    };
    for (const Fixture& f : fixtures)
        EXPECT_EQ(Describe(ReadRtf(ReadFile(FixturePath(f.file)))), f.expected) << f.file;
}

// A transcript as the rich-text layer builds it: the template with LF lines, the colour
// table line ending in a space, name lines with raw Big5 names (許功蓋 has "\" trail bytes),
// message pieces with CR LF lines, and the final paragraph mark.
std::string Transcript() {
    // say is " 說:" in Big5. Every name line below ends with it, as the expected text shows.
    const std::string say = " " + B5("說") + ":";
    std::string doc = kHeader + "\n{\\colortbl ;\\red255\\green0\\blue0;} \n" + kStart + "\n";
    doc += "\\cf0 " + B5("許功蓋") + say + "\n\\par     \n";
    // The escapes \'b7\'73 are the Big5 bytes of 新, as the writer test shows, so together they
    // read as one character. The bare CR ending the line is not text.
    doc += "\n" + kStart + "hello \\cf1 red\\cf0  \\'b7\\'73\r";
    doc += "\\par\\cf0 " + B5("小明") + say + "\n\\par     \n";
    doc += "\n" + kStart +
           "{\\object\\objemb{\\*\\objclass ChatPicture}{\\result{\\*\\chatpic star.gif}}}"
           "\\b bold\\b0\r\n\\par caf\\u233?\\uc2\\u20013\\'a4\\'a4\r";
    doc += "\\par " + B5("我") + say + "\n\\par     \n\n" + kStart + "\\tab x\\line y\r";
    // The final \par, followed by the closing brace, ends the last paragraph without opening
    // another.
    doc += "\\par }\n";
    return doc;
}

// In each "\par" followed by spaces, the first space only ends the word and the rest are text.
// Describe's own separator space comes before them, which is why a run of blanks follows each mark
// after a name line.
TEST(RtfReader, ReadsTheTranscriptShape) {
    EXPECT_EQ(Describe(ReadRtf(Transcript())),
              "許功蓋 說: ¶     hello |{#ff0000}red| 新 ¶ 小明 說: ¶     |[pic star.gif]|"
              "{b}bold ¶ caf|U+00E9|U+4E2D ¶ 我 說: ¶     |<tab>|x|<line>|y");
}

// Every split point from 0 to the full length is tried, both ends included, so each escape, word,
// Big5 pair and CR LF gets cut at each of its bytes. ASSERT stops at the first split that differs,
// and the message names it.
TEST(RtfReader, ReadingInPiecesEqualsReadingAtOnce) {
    const std::string text = Transcript();
    const Document whole = ReadRtf(text);
    for (std::size_t split = 0; split <= text.size(); ++split) {
        DocumentBuilder builder;
        RtfReader reader(builder);
        reader.Feed(std::string_view(text).substr(0, split));
        reader.Feed(std::string_view(text).substr(split));
        reader.Finish();
        ASSERT_EQ(builder.document(), whole) << "split at " << split;
    }
    // Then the extreme case: one byte per Feed.
    DocumentBuilder builder;
    RtfReader reader(builder);
    for (const char ch : text)
        reader.Feed(std::string_view(&ch, 1));
    reader.Finish();
    EXPECT_EQ(builder.document(), whole);
}

TEST(RtfReader, PiecesAreReportedBeforeTheEndAndKeepBig5Whole) {
    DocumentBuilder builder;
    RtfReader reader(builder);
    reader.Feed(kHeader + "\r\n" + kStart + "ab\\'a4");
    EXPECT_EQ(Describe(builder.document()), "ab");  // the lead byte waits for its trail
    reader.Feed("\\'a4\r\n\\par ");
    EXPECT_EQ(Describe(builder.document()), "ab中");  // the paragraph mark waits too
    // Only text after the mark shows it is not the final one, so "c" releases both the paragraph
    // mark and itself.
    reader.Feed("c");
    EXPECT_EQ(Describe(builder.document()), "ab中 ¶ c");
}

TEST(RtfReader, APictureEndsTheTokenInProgress) {
    // A picture stands where a marker was cut out; the byte after it must not complete a
    // Big5 character or an escape begun before it, or a "}" stops closing its group.
    for (const std::string before : {"{\\b a\xa4", "{\\b a\\"}) {
        DocumentBuilder builder;
        RtfReader reader(builder);
        reader.Feed(kHeader + "\r\n" + kStart + before);
        // InsertPicture succeeds here because the reader is not inside binary data. The cut lead
        // byte or backslash must not join with the "}" fed next.
        EXPECT_TRUE(reader.InsertPicture("star.gif"));
        reader.Feed("}x\r\n\\par }\r\n");
        reader.Finish();
        // The last paragraph must end with the picture, then "x". ASSERT_GE keeps the index size -
        // 2 in range.
        const Paragraph& last = builder.document().paragraphs.back();
        ASSERT_GE(last.size(), 2u);
        EXPECT_EQ(last[last.size() - 2].kind, Run::Kind::Picture) << before;
        EXPECT_EQ(last.back().text, "x") << before;
        EXPECT_EQ(last.back().format, CharFormat{}) << before;  // the group did close
    }
}

TEST(RtfReader, NoPictureInsideBinaryData) {
    // A marker inside "\\binN" data was data: no picture, and the caller feeds its bytes,
    // so the data ends where it did and "x" after it is text again.
    for (const std::string before : {"\\bin8", "\\bin8 ", "\\bin20 ab"}) {
        DocumentBuilder builder;
        RtfReader reader(builder);
        reader.Feed(kHeader + "\r\n" + kStart + before);
        // Each form leaves the reader inside binary data: the count not yet delimited, the count
        // delimited, and 2 of 20 bytes read.
        EXPECT_FALSE(reader.InsertPicture("star.gif")) << before;
        reader.Feed("OBJET200410OBJECT<OBJECT>star.gif</OBJECT>x\r\n\\par }\r\n");
        reader.Finish();
        // Equality with a one-shot read of the same bytes shows that the refused picture left no
        // trace in the reader's state.
        EXPECT_EQ(builder.document(),
                  ReadRtf(kHeader + "\r\n" + kStart + before +
                          "OBJET200410OBJECT<OBJECT>star.gif</OBJECT>x\r\n\\par }\r\n"))
            << before;
    }
}

TEST(RtfReader, ReplacingTheColourTableBetweenPieces) {
    // The transcript merge appends entries to the table between two appends; the text read
    // next uses the new table, and the result equals a fresh read of the merged document.
    const std::string start = kHeader + "\n{\\colortbl ;\\red255\\green0\\blue0;} \n" + kStart;
    const std::string merged = "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;} \n";
    DocumentBuilder builder;
    RtfReader reader(builder);
    // Before the merge only entry 1 exists, so \cf2 finds nothing and b is plain. After it, \cf2
    // is blue and \cf1 is still red.
    reader.Feed(start + "\\cf1 a\\cf2 b\\cf0 ");
    ASSERT_TRUE(reader.ReplaceColorTable(merged));
    // Three entries, one for each semicolon of the merged table.
    EXPECT_EQ(reader.colorTable().size(), 3u);
    reader.Feed("\\cf2 c\\cf1 d\r\n\\par }\r\n");
    reader.Finish();
    EXPECT_EQ(Describe(builder.document()), "{#ff0000}a|b|{#0000ff}c|{#ff0000}d");

    // Text without a colour table, and empty text, are refused and leave the table as it was.
    EXPECT_FALSE(reader.ReplaceColorTable("\\par no table here"));
    EXPECT_FALSE(reader.ReplaceColorTable(""));
    EXPECT_EQ(reader.colorTable().size(), 3u);
}

TEST(RtfReader, ResetStartsANewDocument) {
    DocumentBuilder first;
    RtfReader reader(first);
    reader.Feed(Doc("{\\colortbl ;\\red255\\green0\\blue0;}{\\b\\cf1 {{{"));
    // Reset drops the open groups, the bold and the colour table. So \cf1 in the new document has
    // no entry, and x comes out plain.
    reader.Reset();
    reader.Feed(Doc("\\cf1 x"));
    reader.Finish();
    EXPECT_EQ(Describe(first.document()), "x");
}

}  // namespace
