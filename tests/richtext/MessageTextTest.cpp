// Plain text to a message body and back, as chat-cli sends and shows messages.
#include "MessageText.h"
#include "Big5.h"
#include "PictureMarkers.h"
#include "RtfReader.h"

#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace chat;

namespace {

const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman\\fprq2"
    "\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n";
const std::string kText = "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 ";

TEST(MessageTextTest, BodyFromPlainTextHasTheInputBoxShape) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", kHeader + kText + "\r\n\\par }\r\n"},
        {"hi", kHeader + kText + "hi\r\n\\par }\r\n"},
        {"a\nb", kHeader + kText + "a\r\n\\par b\r\n\\par }\r\n"},
        {"<x> {y} \\", kHeader + kText + "\\'3cx\\'3e \\'7by\\'7d \\'5c\r\n\\par }\r\n"},
        {"說", kHeader + kText + "\\'bb\\'a1\r\n\\par }\r\n"},
        {"😀", kHeader + kText + "\\u-10179?\\u-8704?\r\n\\par }\r\n"},
    };
    for (const auto& [text, body] : cases)
        EXPECT_EQ(BodyFromPlainText(text), body) << text;
}

TEST(MessageTextTest, ReadingABodyGivesTextAndPicturesInOrder) {
    const std::string body = kHeader + "{\\colortbl ;\\red255\\green0\\blue0;}\r\n" + kText +
                             "\\cf1\\b hi\\b0  \\'bb\\'a1 " + Marker("star.gif") + Marker("../x") +
                             "\r\n\\par second " + Marker("rose.gif") + "\r\n\\par }\r\n";
    const MessageText message = ReadMessageBody(body);
    EXPECT_EQ(message.utf8Text, "hi 說 " + Marker("../x") + "\nsecond ");
    EXPECT_EQ(message.pictures, (std::vector<std::string>{"star.gif", "rose.gif"}));
}

TEST(MessageTextTest, RoundTripOfPlainText) {
    for (const std::string text :
         {"", "hello", "two\nlines", "tab\there", "<OBJECT>x</OBJECT>", "許功蓋 \\ {} 😀"}) {
        const MessageText back = ReadMessageBody(BodyFromPlainText(text));
        EXPECT_EQ(back.utf8Text, text);
        EXPECT_TRUE(back.pictures.empty());
    }
}

// How a body read before the headless client read it without a document model: the whole
// document built first, then its runs converted. The two must give the same text for
// any input whatever, malformed ones included.
MessageText ReadThroughDocument(std::string_view body) {
    rtf::DocumentBuilder builder;
    rtf::RtfReader reader(builder);
    for (const MarkerPiece& piece : SplitAtMarkers(body)) {
        reader.Feed(piece.text);
        if (piece.picture && !reader.InsertPicture(*piece.picture))
            reader.Feed(Marker(*piece.picture));
    }
    reader.Finish();
    const rtf::Document document = builder.Take();
    MessageText message;
    std::string big5;
    bool leadOpen = false;
    const auto flush = [&] {
        message.utf8Text += big5::ToUtf8(big5);
        big5.clear();
        leadOpen = false;
    };
    const auto add = [&](std::string_view bytes) {
        if (leadOpen)
            flush();
        big5 += bytes;
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            leadOpen = !leadOpen && b >= 0x81 && b <= 0xfe;
        }
    };
    for (std::size_t p = 0; p < document.paragraphs.size(); ++p) {
        if (p > 0)
            add("\n");
        for (const rtf::Run& run : document.paragraphs[p]) {
            switch (run.kind) {
            case rtf::Run::Kind::Text:
                add(run.text);
                break;
            case rtf::Run::Kind::Unicode: {
                flush();
                const char32_t cp = run.codePoint;
                message.utf8Text += QString::fromUcs4(&cp, 1).toStdString();
                break;
            }
            case rtf::Run::Kind::Picture:
                message.pictures.push_back(run.text);
                break;
            case rtf::Run::Kind::Tab:
                add("\t");
                break;
            case rtf::Run::Kind::LineBreak:
                add("\n");
                break;
            }
        }
    }
    flush();
    return message;
}

std::vector<std::string> FilesIn(const char* folder) {
    std::vector<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(CHAT_SOURCE_DIR) / folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

TEST(MessageTextTest, ReadingWithoutADocumentGivesWhatTheDocumentGives) {
    // Cut characters and escapes at run ends, pictures where none can stand, surrogates,
    // stray braces, binary data; then every input the fuzzers keep.
    std::vector<std::string> bodies{
        kHeader + kText + "\\cf1 \\'a4\\cf2\\'a4 \\'a4}\\'a4{\\b \\'a4}x\\par \\'b7",
        kHeader + kText + "\\'a4\\tab\\'a4\\line\\'a4\\par\\'a4\\u8364?\\'a4" + Marker("s.gif") +
            "\\'a4",
        kHeader + kText + "\xa4" + Marker("s.gif") + "\x40 \xa4{\\b \x40}\xa4\\'40",
        kHeader + kText + "\\u-10179?\\u-8704? \\u-10179 x \\u-8704 \\uc0\\u20320 \\'a4",
        kHeader + kText + "{\\*\\x " + Marker("a.gif") + "}\\bin3 " + Marker("b.gif") + "z",
        "}}}{\\rtf1 a\\par\\par\\par",
        "\\'a",
        "",
    };
    for (const char* folder :
         {"fuzz/corpus/fuzz_rtf_reader", "fuzz/corpus/fuzz_transcript", "tests/fixtures/rtf/fuzz"})
        for (std::string& file : FilesIn(folder))
            bodies.push_back(std::move(file));
    for (const std::string& body : bodies) {
        // Every prefix of the short ones: each cut lands inside some token.
        const std::size_t step = body.size() < 400 ? 1 : body.size() / 50 + 1;
        for (std::size_t n = body.size();; n = n >= step ? n - step : 0) {
            const std::string_view cut = std::string_view(body).substr(0, n);
            const MessageText fast = ReadMessageBody(cut);
            const MessageText full = ReadThroughDocument(cut);
            ASSERT_EQ(fast.utf8Text, full.utf8Text) << cut;
            ASSERT_EQ(fast.pictures, full.pictures) << cut;
            if (n == 0)
                break;
        }
    }
}

TEST(MessageTextTest, BodiesSharingHeadersReadAsEachAlone) {
    // Senders with their own colour tables, taking turns, then bodies that begin like a known
    // header and go on differently: a control word whose number goes on, a header with nothing
    // after it, a picture where the text would begin. Each read several times over, so that
    // the later readings start from a header read before.
    const std::string red = "{\\colortbl ;\\red255\\green0\\blue0;}\r\n";
    const std::string blue = "{\\colortbl ;\\red0\\green0\\blue255;}\r\n";
    const std::string mid = "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18";
    const std::vector<std::string> bodies{
        kHeader + red + kText + "\\cf1 red \\'bb\\'a1\r\n\\par }\r\n",
        kHeader + blue + kText + "\\cf1 blue\r\n\\par }\r\n",
        kHeader + red + kText + "\\cf1\\b bold\\b0  x\r\n\\par }\r\n",
        kHeader + red + mid + "\\'bb\\'a1\\par }",
        kHeader + red + mid + "0 \\cf1 x}",
        kHeader + red + kText,
        kHeader + red + kText + Marker("star.gif") + " after",
        kHeader + red + "\\cf1 " + kText + "x",
    };
    for (int round = 0; round < 3; ++round)
        for (const std::string& body : bodies) {
            const MessageText read = ReadMessageBody(body);
            const MessageText alone = ReadThroughDocument(body);
            EXPECT_EQ(read.utf8Text, alone.utf8Text) << round << ": " << body;
            EXPECT_EQ(read.pictures, alone.pictures) << round << ": " << body;
        }
}

}  // namespace
