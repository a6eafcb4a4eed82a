// The tables of texts: every constant the build made is the code page 950 form of its row,
// and the tool that makes them refuses a table it cannot turn into such constants.
#include "AwkwardTexts.h"
#include "Big5.h"
#include "Notices.h"
#include "Texts.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace {

using Rows = std::span<const std::pair<std::string_view, std::string_view>>;

// name -> UTF-8 text of each row of a table, read the plain way: tab-separated columns,
// the text between quotes with each quote inside written twice.
std::map<std::string, std::string> ReadTable(const QString& path) {
    // A table that cannot be opened fails the test here but still yields an empty map, which the
    // caller's ASSERT_FALSE(rows.empty()) stops on.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    std::map<std::string, std::string> rows;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Blank and '#' lines are skipped as the tool skips them, so only rows count toward the
        // size compared later.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        QList<QByteArray> fields = line.split('\t');
        // Runs of tabs leave empty fields; removing them makes the text the second field, however
        // many tabs stand before it.
        fields.removeAll(QByteArray());
        QByteArray text = fields.value(1);
        // Drops the first and last character, the quotes, and turns each doubled quote into one:
        // "他說""好""" gives 他說"好".
        text = text.mid(1, text.size() - 2).replace("\"\"", "\"");
        rows[fields.value(0).toStdString()] = text.toStdString();
    }
    return rows;
}

struct TableCase {
    const char* name;
    const char* table;  // under the source folder
    Rows constants;
};

class MadeFromTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(MadeFromTable, EveryConstantIsTheBig5OfItsRow) {
    const auto rows = ReadTable(QStringLiteral(CHAT_SOURCE_DIR "/") + GetParam().table);
    ASSERT_FALSE(rows.empty());
    // Equal counts together with the lookup of every constant leave no row in the table without
    // its constant.
    ASSERT_EQ(GetParam().constants.size(), rows.size());
    for (const auto& [name, bytes] : GetParam().constants) {
        SCOPED_TRACE(std::string(name));
        const auto row = rows.find(std::string(name));
        ASSERT_NE(row, rows.end());
        // Both directions are checked: decoding the constant gives the row's text, and encoding
        // the text gives exactly the constant's bytes.
        EXPECT_EQ(chat::big5::ToUtf8(bytes), row->second);
        std::string encoded;
        ASSERT_TRUE(chat::big5::FromUtf8(row->second, encoded));
        EXPECT_EQ(encoded, bytes);
    }
}

// Makes gtest print a case as its table path instead of raw bytes.
void PrintTo(const TableCase& c, std::ostream* out) {
    *out << c.table;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, MadeFromTable,
    ::testing::Values(TableCase{"Texts", "text/texts.tsv", chat::text::kTableRows},
                      TableCase{"Notices", "server/notices.tsv", chat::server::notice::kTableRows},
                      TableCase{"Awkward", "tests/fixtures/text/awkward.tsv",
                                chat::test::awkward::kTableRows}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes written out by hand: trail bytes that are ASCII letters, a backslash or a hex digit,
// and the full-width punctuation that the texts use.
TEST(TextTable, BytesOfCharactersThatMatter) {
    struct Case {
        std::string_view constant, utf8, bytes;
    };
    // Where a trail byte is a hex digit, the literal is split ("\xb0" "e"), because \xb0e would
    // otherwise be read as one escape.
    const Case cases[] = {
        {chat::text::kSaid, " 說:", " \xbb\xa1:"},
        {chat::text::kServerNotice, " 訊息:", " \xb0T\xae\xa7:"},
        {chat::text::kSendFailed, "傳送失敗",
         "\xb6\xc7\xb0"
         "e\xa5\xa2\xb1\xd1"},
        {chat::server::notice::kMessageTooLong, "訊息太長，沒有送出",
         "\xb0T\xae\xa7\xa4\xd3\xaa\xf8\xa1"
         "A\xa8S\xa6\xb3\xb0"
         "e\xa5X"},
        {chat::server::notice::kMailNotStored, "E-mail 沒有變更：伺服器無法儲存",
         "E-mail \xa8S\xa6\xb3\xc5\xdc\xa7\xf3\xa1G\xa6\xf8\xaa"
         "A\xbe\xb9\xb5L\xaak\xc0x\xa6s"},
        {chat::text::kReplaceQuestion, " 已經存在。要取代它嗎?",
         " \xa4w\xb8g\xa6s\xa6"
         "b\xa1"
         "C\xadn\xa8\xfa\xa5N\xa5\xa6\xb6\xdc?"},
        {chat::text::kNickPrefix, "暱稱:   ", "\xbc\xca\xba\xd9:   "},
        {chat::test::awkward::kBackslashTrail, "許功蓋", "\xb3\\\xa5\\\xbb\\"},
        {chat::test::awkward::kHexDigitTrail, "送e1F",
         "\xb0"
         "ee1F"},
        {chat::test::awkward::kQuotes, "他說\"好\"", "\xa5L\xbb\xa1\"\xa6n\""},
        {chat::test::awkward::kBackslashAtEnd, "C:\\", "C:\\"},
        {chat::test::awkward::kFullWidth, "　全形，標點：。！",
         "\xa1@\xa5\xfe\xa7\xce\xa1"
         "A\xbc\xd0\xc2I\xa1G\xa1"
         "C\xa1I"},
        {chat::test::awkward::kEmpty, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.utf8));
        // The constant must equal the bytes written by hand, not only decode to the right text.
        EXPECT_EQ(c.constant, c.bytes);
        EXPECT_EQ(chat::big5::ToUtf8(c.constant), c.utf8);
    }
}

// The tool run by hand on a table that cannot become constants: it fails, names the line and
// the fault, and writes no header.
TEST(TextTableTool, RefusesWhatItCannotMake) {
    struct Case {
        const char* name;
        QByteArray table;
        const char* message;
    };
    const Case cases[] = {
        {"Hangul", "# ok\nkFine\t\"好\"\nkKorean\t\"한국어\"\n",
         "bad.tsv:3: kKorean: code page 950 cannot encode 한 (U+D55C), 국 (U+AD6D), 어 (U+C5B4)"},
        {"Emoji", "kSmile\t\"笑 😀\"\n",
         "bad.tsv:1: kSmile: code page 950 cannot encode 😀 (U+1F600)"},
        {"NoQuotes", "kBare\t說\n", "bad.tsv:1: kBare: the text must stand between double quotes"},
        {"LoneQuote", "kQuote\t\"他說\"好\"\n", "bad.tsv:1: kQuote: the text must stand between"},
        {"NotAName", "LoginFailed\t\"登入失敗\"\n", "bad.tsv:1: \"LoginFailed\" is not a name"},
        {"Twice", "kSame\t\"一\"\nkSame\t\"二\"\n", "bad.tsv:2: kSame is in the table twice"},
        {"NoText", "kAlone\n", "bad.tsv:1: expected a name, a quoted text"},
        {"Big5File", "kBig5\t\"\xbb\xa1\"\n", "bad.tsv: not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that a Bad.h left by one case cannot pass or fail
        // another.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QFile table(dir.filePath("bad.tsv"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write(c.table);
        table.close();
        QProcess tool;
        // Run from the folder with a relative table path, so that its messages begin "bad.tsv:" as
        // the expected texts do.
        tool.setWorkingDirectory(dir.path());
        tool.start(CHAT_TEXT_TABLE_TOOL, {"bad.tsv", dir.filePath("Bad.h"), "chat::bad"});
        ASSERT_TRUE(tool.waitForFinished(-1));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(tool.exitCode(), 0);
        const QString errors = QString::fromUtf8(tool.readAllStandardError());
        // A substring match, so that an expected message may give only the start of the tool's
        // message.
        EXPECT_TRUE(errors.contains(QString::fromUtf8(c.message))) << errors.toStdString();
        // A refused table must leave no header behind.
        EXPECT_FALSE(QFile::exists(dir.filePath("Bad.h")));
    }
}

}  // namespace
