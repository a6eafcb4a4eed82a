#pragma once
// Incremental RTF lexer shared by the reader and by BalanceGroups. See RtfLexer.cpp.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace chat::rtf {

// What the lexer reports. `offset` counts bytes from the start of all input fed so far.
class RtfTokens {
public:
    virtual ~RtfTokens() = default;
    virtual void GroupOpen(std::size_t offset) = 0;
    virtual void GroupClose(std::size_t offset) = 0;
    // `name` is empty for a word longer than kMaxWordLength letters (no such word exists).
    // [begin, end) covers the backslash, the letters and the parameter, not the delimiter.
    virtual void Word(std::string_view name, bool hasParam, std::int32_t param, std::size_t begin,
                      std::size_t end) = 0;
    // A backslash and one non-letter: "\\", "\{", "\}", "\~", "\*", "\-", "\_", and a
    // backslash before CR or LF, reported as '\n'.
    virtual void Symbol(char symbol) = 0;
    virtual void HexByte(unsigned char byte) = 0;
    // Several "\'hh" escapes in a row, as if each were reported by HexByte.
    virtual void HexBytes(std::string_view bytes) {
        for (const char ch : bytes)
            HexByte(static_cast<unsigned char>(ch));
    }
    // Literal bytes: printable ASCII, bytes of 0x80 and above, and the trail byte of a raw
    // Big5 character whatever it is. Raw CR and LF are dropped before this.
    virtual void Literal(std::string_view bytes) = 0;
    // A raw control byte other than CR and LF (tab, NUL, ...).
    virtual void ControlByte(unsigned char byte) = 0;
    // The data of "\binN"; may arrive in several pieces.
    virtual void Binary(std::string_view bytes) = 0;
    // [begin, end) held a cut escape ("\'4x", or "\", "\'", "\'h" at the end) that is
    // dropped; readers need not care.
    virtual void CutEscape(std::size_t /*begin*/, std::size_t /*end*/) {}
};

class RtfLexer {
public:
    static constexpr std::size_t kMaxWordLength = 32;

    enum class State : std::uint8_t {
        Text,       // between tokens
        Backslash,  // after "\"
        Word,       // in the letters of a control word
        Param,      // in the parameter of a control word
        Hex1,       // after "\'"
        Hex2,       // after "\'h"
        Binary,     // in the data of "\binN"
        Trail,      // after a raw Big5 lead byte, at the end of the previous piece
    };

    void Feed(std::string_view bytes, RtfTokens& out);
    // Ends the input: a control word cut off by the end is reported; a cut escape is dropped.
    void Finish(RtfTokens& out);
    void Reset() { *this = RtfLexer{}; }

    State state() const { return m_state; }
    // Offset of the first byte of the token being reported (or last reported).
    std::size_t tokenStart() const { return m_tokenStart; }

private:
    void EndWord(RtfTokens& out);
    void ReportWord(std::string_view name, bool negative, bool hasDigits, std::int64_t digits,
                    RtfTokens& out);
    // Reads the escape or control word whose backslash is data[i] when all of it, delimiter
    // included, lies inside the piece; returns the index after it, or 0 to leave it to the
    // states.
    std::size_t ReadWholeToken(const unsigned char* data, std::size_t size, std::size_t i,
                               std::size_t base, RtfTokens& out);

    State m_state = State::Text;
    std::size_t m_offset = 0;      // offset of the byte being looked at
    std::size_t m_tokenStart = 0;  // offset of the backslash that started the token
    char m_word[kMaxWordLength];
    std::size_t m_wordLength = 0;
    bool m_wordTooLong = false;
    bool m_negative = false;
    bool m_hasDigits = false;
    std::int64_t m_param = 0;
    unsigned char m_hexHigh = 0;
    std::int64_t m_binaryLeft = 0;  // bytes of "\binN" data still expected
};

inline bool IsBig5Lead(unsigned char b) {
    return b >= 0x81 && b <= 0xfe;
}
inline bool IsBig5Trail(unsigned char b) {
    return (b >= 0x40 && b <= 0x7e) || (b >= 0xa1 && b <= 0xfe);
}

}  // namespace chat::rtf
