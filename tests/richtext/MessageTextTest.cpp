// Plain text to a message body and back, as chat-cli sends and shows messages.
#include "MessageText.h"
#include "PictureMarkers.h"

#include <gtest/gtest.h>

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

}  // namespace
