// BalanceGroups: a message fragment inserted into a transcript can neither swallow nor hide
// the text that follows it.
#include "RtfReader.h"
#include "RtfTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace chat::rtf;
using namespace chat::rtf::test;

namespace {

// One row of the table: the fragment handed to BalanceGroups and the exact bytes expected back.
// PrintTo prints only the name, so a failing row is reported by name rather than by its raw bytes.
struct BalanceCase {
    const char* name;
    std::string fragment;
    std::string balanced;
    friend void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }
};

class BalanceTable : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(BalanceTable, BalancesAndProtectsWhatFollows) {
    const BalanceCase& c = GetParam();
    const std::string out = BalanceGroups(c.fragment);
    EXPECT_EQ(out, c.balanced);
    EXPECT_EQ(BalanceGroups(out), out);  // already balanced: unchanged
    // Whatever the fragment holds, the paragraph after it is read whole and plain.
    const Document doc = ReadRtf("{\\rtf1 " + out + "\\par\\plain after\\par }");
    const std::string text = Describe(doc);
    // The tail is 8 bytes because the pilcrow takes two bytes in UTF-8 and " after" takes six. So
    // this checks that the last paragraph is exactly "after", with no format prefix and no text
    // swallowed into it.
    EXPECT_EQ(text.substr(text.size() - 8), "¶ after") << text;
}

// Worked rows. In "a}b}}" no group is open, so each close is dropped. In "\b}x" the dropped brace
// becomes a space, so "\b" and "x" stay two tokens. After a Big5 lead byte, a 0x7d or 0x5c is a
// trail byte, not syntax. A \bin count is cut to the bytes actually present: "\bin9}x" keeps two.
// "{\pict\bin999999 ab}" keeps three, the last of them the brace, so the group then needs a
// closing brace of its own.
INSTANTIATE_TEST_SUITE_P(
    Fragments, BalanceTable,
    ::testing::Values(BalanceCase{"AlreadyBalanced", "a{\\b b}\\'7d\\}c", "a{\\b b}\\'7d\\}c"},
                      BalanceCase{"StrayCloseDropped", "a}b}}", "ab"},
                      BalanceCase{"StrayCloseEndingAWord", "\\b}x\\lquote}", "\\b x\\lquote "},
                      BalanceCase{"OpenGroupsClosed", "{\\b x{\\i y", "{\\b x{\\i y}}"},
                      BalanceCase{"CloseBeforeOpen", "}{x", "{x}"},
                      BalanceCase{"SwallowingDestinationClosed", "{\\*\\junk ", "{\\*\\junk }"},
                      BalanceCase{"BraceAsBig5TrailIsText", "{\xa4\x7d", "{\xa4\x7d}"},
                      BalanceCase{"BackslashAsBig5TrailIsText", "\xa5\x5c}", "\xa5\x5c"},
                      BalanceCase{"TrailingRawLeadEscaped", "a\xa4", "a\\'a4"},
                      BalanceCase{"OverlongBinaryShortened", "{\\pict\\bin999999 ab}",
                                  "{\\pict\\bin3 ab}}"},
                      BalanceCase{"BinaryWithoutDelimiter", "\\bin9}x", "\\bin2}x"},
                      BalanceCase{"BinaryWordAtTheEnd", "{\\bin59", "{\\bin0 }"},
                      BalanceCase{"BinaryWordAfterABraceTrailByte", "\xef{\\bin5", "\xef{\\bin0 "},
                      BalanceCase{"BinaryDataKeepsBraces", "{\\bin2 }}}", "{\\bin2 }}}"},
                      BalanceCase{"CutHexEscapeDropped", "x\\'4", "x"},
                      BalanceCase{"CutBackslashDropped", "{x\\", "{x}"},
                      BalanceCase{"CutEscapeAfterAWord", "\\uc9\\'4", "\\uc9 "},
                      BalanceCase{"CutEscapesInsideAreRemoved", "a\\'2}}x\\b\\'2}y", "ax\\b y"},
                      BalanceCase{"TrailingWordDelimited", "{\\b", "{\\b }"},
                      BalanceCase{"TrailingWordWithParameter", "\\cf12", "\\cf12 "},
                      BalanceCase{"StrayDestinationAndStar", "x\\pict y\\*", "x\\pict y\\*"},
                      BalanceCase{"PendingFallbackSkip", "\\uc9\\u20013", "\\uc9\\u20013 "},
                      BalanceCase{"OpenIgnorableDestination", "{\\*", "{\\*}"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
