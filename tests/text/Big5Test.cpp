// The codec keeps one converter per thread between conversions: what one conversion leaves
// behind (a cut character, a character without a Big5 form) must not reach the next.
#include "Big5.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <string>

using namespace chat;

namespace {

TEST(Big5Test, EachConversionStartsClean) {
    enum Way { Decode, Encode };
    struct Step {
        const char* name;
        Way way;
        std::string big5, utf8;
        bool encodes = true;  // for Encode: whether every character has a Big5 form
    };
    // In this order: each row runs after the one above it on the same converters.
    const Step steps[] = {
        {"plain Big5", Decode, "\xa4\xa4\xa4\xe5", "中文"},
        {"a lead byte cut off at the end", Decode, "a\xa4", "a\xef\xbf\xbd"},
        {"the next text after a cut lead byte", Decode, "b", "b"},
        {"plain text", Encode, "\xa4\xa4\xa4\xe5", "中文"},
        {"a character without a Big5 form", Encode, "a?", "a\xf0\x9f\x98\x80", false},
        {"the next text after a failed encoding", Encode, "\xa4\xa4", "中"},
        {"a trail byte that is a backslash", Encode, "\xb3\x5c", "許"},
        {"and back", Decode, "\xb3\x5c", "許"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.way == Decode) {
            EXPECT_EQ(big5::ToUtf8(s.big5), s.utf8);
        } else {
            std::string out;
            EXPECT_EQ(big5::FromUtf8(s.utf8, out), s.encodes);
            EXPECT_EQ(out, s.big5);
        }
    }
}

TEST(Big5Test, OneCharacterAfterAFailedOne) {
    std::string out;
    EXPECT_FALSE(big5::EncodeChar(U'\U0001F600', out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(big5::EncodeChar(U'中', out));
    EXPECT_EQ(out, "\xa4\xa4");
}

// Text of ASCII and whole characters is converted without the codec; the result must be the
// codec's for every pair of bytes, valid or not, and for a lead byte cut off at the end.
TEST(Big5Test, EveryPairOfBytesReadsAsTheCodecReadsIt) {
    QStringDecoder codec("windows-950");
    const auto byCodec = [&](const std::string& bytes) {
        codec.resetState();
        QString text = codec.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        text += codec.decode(QByteArrayView("", 1));  // ends a cut character
        text.chop(1);
        return text;
    };
    int different = 0;
    for (int lead = 0x80; lead <= 0xff; ++lead) {
        for (int trail = -1; trail <= 0xff; ++trail) {
            std::string bytes = "a";
            bytes += char(lead);
            if (trail >= 0)
                bytes += char(trail);
            for (const std::string& text : {bytes, bytes + "b\xa4\xa4"}) {
                const QString expected = byCodec(text);
                if (big5::ToQString(text) != expected ||
                    big5::ToUtf8(text) != expected.toStdString()) {
                    ADD_FAILURE() << std::hex << lead << " " << trail;
                    if (++different == 10)
                        return;
                }
            }
        }
    }
}

}  // namespace
