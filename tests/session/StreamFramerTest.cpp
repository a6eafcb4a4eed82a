// The stream framer: messages split across reads, merged in one read, longer than any
// buffer, and the inputs that can never become a message.
#include "StreamFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace chat;

namespace {

struct Outcome {
    std::vector<std::string> messages;
    StreamFramer::Error error = StreamFramer::Error::None;
    std::size_t dropped = 0;
};

Outcome Frame(const std::vector<std::string>& reads) {
    StreamFramer framer;
    Outcome out;
    for (const std::string& read : reads) {
        framer.Append(read);
        std::string_view message;
        while (framer.Next(message))
            out.messages.emplace_back(message);
    }
    out.error = framer.error();
    out.dropped = framer.droppedCount();
    return out;
}

struct FrameCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;
    StreamFramer::Error error = StreamFramer::Error::None;
    std::size_t dropped = 0;
};

class StreamFramerTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(StreamFramerTable, Frames) {
    const FrameCase& c = GetParam();
    const Outcome out = Frame(c.reads);
    EXPECT_EQ(out.messages, c.messages);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.dropped, c.dropped);
}

using E = StreamFramer::Error;
const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";
const std::string kSucceed = "<STATUS>Login Succeed.</STATUS>";
const std::string kList = "<CHATLIST>a;b</CHATLIST>";
const std::string kForward =
    "<FORWARD><CHAT>r</CHAT><MSG>{\\rtf1 x OBJET200410OBJECT<OBJECT>star.gif</OBJECT>}</MSG>"
    "<USER>u</USER></FORWARD>";

INSTANTIATE_TEST_SUITE_P(
    Table, StreamFramerTable,
    ::testing::Values(
        FrameCase{"OneRead", {kGreeting}, {kGreeting}},
        FrameCase{"TwoInOneRead", {kSucceed + kList}, {kSucceed, kList}},
        FrameCase{"SplitInTag", {"<STA", "TUS>Login Succeed.</STATUS>"}, {kSucceed}},
        FrameCase{"SplitInClosingTag", {"<STATUS>Login Succeed.</STA", "TUS>"}, {kSucceed}},
        FrameCase{"StrayBetween", {"\r\n" + kSucceed + "\r\n" + kList + "\r\n"}, {kSucceed, kList}},
        FrameCase{"NestedMarkersStayInside", {kForward}, {kForward}},
        FrameCase{
            "ForwardSplitAtMarker", {kForward.substr(0, 60), kForward.substr(60)}, {kForward}},
        FrameCase{"NoElementAtAll", {"hello"}, {}, E::NoElement},
        FrameCase{"StrayOnlyReadAfterMessage", {kSucceed, "\r\n"}, {kSucceed}, E::NoElement},
        FrameCase{"LessThanIsNotATag", {"a < b " + kSucceed}, {kSucceed}},
        FrameCase{"EmptyTagIsStray", {"<>" + kSucceed}, {kSucceed}},
        FrameCase{"LoneLessThanOnly", {"a < b"}, {}, E::NoElement},
        // A flat element cut off by the next message is dropped; the next one survives.
        FrameCase{"TruncatedStatusThenList", {"<STATUS>Login Su" + kList}, {kList}, E::None, 1},
        FrameCase{"TruncatedAcrossReads", {"<USERLIST>a;b", kList}, {kList}, E::None, 1},
        // A read that holds only a cut-off message is still the protocol, not noise: the
        // message is dropped and the connection lives on.
        FrameCase{
            "OnlyATruncatedStatusInARead", {"<STATUS>a<b</STATUS>", kList}, {kList}, E::None, 1},
        // An unknown keyword is refused as soon as its tag is complete, not after its
        // closing tag or a mebibyte of waiting for it.
        FrameCase{"LowerCaseKeywordIsRefused", {"<status>x</status>"}, {}, E::UnknownKeyword},
        FrameCase{"UnknownKeywordAfterAMessage",
                  {kSucceed + "<WHAT>" + std::string(4096, 'x')},
                  {kSucceed},
                  E::UnknownKeyword},
        FrameCase{
            "UnknownKeywordSplitInItsTag", {kList + "<WH", "AT>"}, {kList}, E::UnknownKeyword},
        FrameCase{"InnerKeywordsAreNotChecked",
                  {"<FORWARD><WHAT>r</WHAT><MSG>b</MSG></FORWARD>"},
                  {"<FORWARD><WHAT>r</WHAT><MSG>b</MSG></FORWARD>"}}),
    [](const auto& info) { return info.param.name; });

TEST(StreamFramerTest, EverySplitPointOfTwoMessagesGivesBoth) {
    const std::string stream = kSucceed + kForward + kList;
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        const Outcome out = Frame({stream.substr(0, cut), stream.substr(cut)});
        ASSERT_EQ(out.messages, (std::vector<std::string>{kSucceed, kForward, kList}))
            << "cut at " << cut;
        ASSERT_EQ(out.error, E::None);
    }
}

TEST(StreamFramerTest, ByteByByteDelivery) {
    const std::string stream = kGreeting + kForward;
    StreamFramer framer;
    std::vector<std::string> got;
    for (char c : stream) {
        framer.Append(std::string_view(&c, 1));
        std::string_view message;
        while (framer.Next(message))
            got.emplace_back(message);
        ASSERT_EQ(framer.error(), E::None);
    }
    EXPECT_EQ(got, (std::vector<std::string>{kGreeting, kForward}));
}

TEST(StreamFramerTest, MessagesFarLongerThanOneKilobyte) {
    const std::string body(200'000, 'x');
    const std::string big = "<FORWARD><MAN>u</MAN><MSG>" + body + "</MSG></FORWARD>";
    std::vector<std::string> reads;
    for (std::size_t at = 0; at < big.size(); at += 1024)
        reads.push_back(big.substr(at, 1024));
    reads.back() += kSucceed;
    const Outcome out = Frame(reads);
    EXPECT_EQ(out.messages, (std::vector<std::string>{big, kSucceed}));
}

// A read fed in slices is one read: a last slice of stray bytes (the line end after the
// last message) is no error when the read delivered a message.
TEST(StreamFramerTest, StraySliceOfAReadThatDeliveredIsFine) {
    StreamFramer framer;
    std::string_view message;
    framer.Append(kSucceed);
    ASSERT_TRUE(framer.Next(message));
    framer.Append("\r\n", true);
    EXPECT_FALSE(framer.Next(message));
    EXPECT_EQ(framer.error(), E::None);
    // A new read of stray bytes alone still is one.
    framer.Append("\r\n");
    EXPECT_FALSE(framer.Next(message));
    EXPECT_EQ(framer.error(), E::NoElement);
}

TEST(StreamFramerTest, PendingMessageOverOneMebibyteIsAnError) {
    StreamFramer framer;
    framer.Append("<FORWARD><MAN>u</MAN><MSG>");
    const std::string chunk(64 * 1024, 'x');
    std::string_view message;
    for (int i = 0; i < 17 && framer.error() == E::None; ++i) {
        framer.Append(chunk);
        EXPECT_FALSE(framer.Next(message));
    }
    EXPECT_EQ(framer.error(), E::Oversized);
    // Nothing more comes out after an error.
    framer.Append(kSucceed);
    EXPECT_FALSE(framer.Next(message));
}

TEST(StreamFramerTest, ExactlyOneMebibytePendingIsStillFine) {
    StreamFramer framer;
    const std::string open = "<FORWARD>";
    const std::string close = "</FORWARD>";
    framer.Append(open + std::string(StreamFramer::kMaxPending - open.size(), 'x'));
    std::string_view message;
    EXPECT_FALSE(framer.Next(message));
    EXPECT_EQ(framer.error(), E::None);
    framer.Append(close);
    ASSERT_TRUE(framer.Next(message));
    EXPECT_EQ(message.size(), StreamFramer::kMaxPending + close.size());
}

TEST(StreamFramerTest, BurstOfManySmallMessages) {
    std::string burst;
    for (int i = 0; i < 100'000; ++i)
        burst += "<KILLCHAT>r" + std::to_string(i) + "</KILLCHAT>";
    StreamFramer framer;
    framer.Append(burst);
    std::string_view message;
    int count = 0;
    std::string last;
    while (framer.Next(message)) {
        ++count;
        last = message;
    }
    EXPECT_EQ(count, 100'000);
    EXPECT_EQ(last, "<KILLCHAT>r99999</KILLCHAT>");
    EXPECT_EQ(framer.pendingBytes(), 0u);
}

}  // namespace
