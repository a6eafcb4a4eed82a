// chat-cli's command lines and its JSON output.
#include "CommandLine.h"
#include "JsonLine.h"

#include <gtest/gtest.h>

using namespace chat::cli;
using Kind = Command::Kind;

namespace {

// One row of the Commands table: the line given to ParseCommand and the kind, name and text it
// must yield, with name and text left empty where a command has none.
struct LineCase {
    std::string line;
    Kind kind;
    std::string name;
    std::string text;
};

TEST(CommandLineTest, Commands) {
    // An unquoted name for /enter is the rest of the line trimmed ("   my room  \r\n" gives "my
    // room"), but for /say and /msg it is the first word. Quotes keep outer spaces and take \" as
    // a quote. Text after the name keeps its inner and trailing spaces.
    const std::vector<LineCase> cases{
        {"/enter lobby", Kind::Enter, "lobby", ""},
        {"/enter   my room  \r\n", Kind::Enter, "my room", ""},
        {"/create \" spaced \"", Kind::Create, " spaced ", ""},
        {"/leave 大廳", Kind::Leave, "大廳", ""},
        {"/delete r", Kind::Delete, "r", ""},
        {"/say lobby hello  world ", Kind::Say, "lobby", "hello  world "},
        {"/say \"my room\" hi", Kind::Say, "my room", "hi"},
        {"/say \"a\\\"b\" x", Kind::Say, "a\"b", "x"},
        {"/say lobby", Kind::Say, "lobby", ""},  // an empty message is a message
        {"/msg bob hi there", Kind::Msg, "bob", "hi there"},
        {"/broadcast", Kind::Broadcast, "", ""},
        {"/broadcast all of it", Kind::Broadcast, "", "all of it"},
        {"/quit", Kind::Quit, "", ""},
    };
    for (const LineCase& c : cases) {
        const ParseResult r = ParseCommand(c.line);
        // ASSERT ends the test at the first line that fails to parse, printing the parser's own
        // error beside it.
        ASSERT_TRUE(r.command) << c.line << ": " << r.error;
        EXPECT_EQ(r.command->kind, c.kind) << c.line;
        EXPECT_EQ(r.command->name, c.name) << c.line;
        EXPECT_EQ(r.command->text, c.text) << c.line;
    }
}

// The /edit keys password, nickname and mail are each optional. A value may be quoted to hold a
// space, and a bare /edit is a valid command that changes nothing.
TEST(CommandLineTest, EditTakesAnySubsetOfItsKeys) {
    const ParseResult r = ParseCommand("/edit nickname=\"Mr X\" mail=x@y");
    ASSERT_TRUE(r.command);
    EXPECT_FALSE(r.command->password);
    EXPECT_EQ(r.command->nickname, "Mr X");
    EXPECT_EQ(r.command->mail, "x@y");
    const ParseResult none = ParseCommand("/edit");
    ASSERT_TRUE(none.command);
    EXPECT_FALSE(none.command->password || none.command->nickname || none.command->mail);
}

// A blank or whitespace-only line yields neither a command nor an error, so a caller can skip it
// silently. Every malformed line yields no command and a non-empty error.
TEST(CommandLineTest, BlankLinesAreNothingAndMistakesAreErrors) {
    EXPECT_FALSE(ParseCommand("").command);
    EXPECT_TRUE(ParseCommand("  \r\n").error.empty());
    // These cover an unknown command, a missing name, an unclosed quote, an argument to /quit, an
    // unknown /edit key and a key without a value.
    for (const char* bad : {"hello", "/jump x", "/enter", "/enter \"open", "/say", "/quit now",
                            "/edit colour=red", "/edit nickname", "/msg \"bob hi"}) {
        const ParseResult r = ParseCommand(bad);
        EXPECT_FALSE(r.command) << bad;
        EXPECT_FALSE(r.error.empty()) << bad;
    }
}

TEST(JsonLineTest, EscapesAndKeepsKeyOrder) {
    const std::string line = JsonLine()
                                 .Add("event", "x")
                                 .Add("text", "a\"b\\c\nd\te\x01")
                                 .Add("ok", true)
                                 .Add("names", std::vector<std::string>{"說", ""})
                                 .Finish();
    EXPECT_EQ(line, "{\"event\":\"x\",\"text\":\"a\\\"b\\\\c\\nd\\te\\u0001\",\"ok\":true,"
                    "\"names\":[\"說\",\"\"]}\n");
}

// Each byte of an invalid sequence becomes its own replacement character, so the two bytes
// "\xc0\xaf" give two and the three-byte surrogate gives three. A valid four-byte sequence passes
// unchanged.
TEST(JsonLineTest, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(JsonString("a\xff"
                         "b\xc0\xaf"),
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
    EXPECT_EQ(JsonString("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");  // surrogate
    EXPECT_EQ(JsonString("\xf0\x9f\x98\x80"), "\"\xf0\x9f\x98\x80\"");
    // Runs of text on both sides of what is replaced or escaped stay whole.
    EXPECT_EQ(JsonString("說\xa4說\"說\xe8\xaa"),
              "\"說\xEF\xBF\xBD說\\\"說\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

// Plain text is copied eight bytes at a time: a byte that needs an escape or a check must be
// found wherever it falls in such a block, and long lines must come out whole.
TEST(JsonLineTest, EveryByteThatNeedsAnEscapeIsFoundAtAnyPlaceInALongLine) {
    // Space and ~ bound the range copied as is, while 0x7f is escaped like the control bytes.
    const std::pair<std::string, std::string> kCases[] = {
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n", "\\n"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\\u007f"},
        {"\xff", "\xEF\xBF\xBD"},
        {"\xe8\xaa\xaa", "\xe8\xaa\xaa"},  // 說, valid UTF-8
        {" ", " "},
        {"~", "~"},
    };
    for (const auto& [in, out] : kCases) {
        // Offsets 0 to 17 put the byte at every position across three eight-byte blocks. With
        // before=6, the three-byte character spans two blocks, and the nine z's leave a full block
        // after it.
        for (std::size_t before = 0; before <= 17; ++before) {
            const std::string text = std::string(before, 'a') + in + std::string(9, 'z');
            EXPECT_EQ(JsonString(text),
                      "\"" + std::string(before, 'a') + out + std::string(9, 'z') + "\"")
                << "byte " << int(static_cast<unsigned char>(in[0])) << " after " << before;
        }
    }
    // A 100000-byte value checks that the output keeps every block and none is dropped.
    const std::string longLine(100000, 'x');
    EXPECT_EQ(JsonLine().Add("text", longLine).Finish(), "{\"text\":\"" + longLine + "\"}\n");
}

}  // namespace
