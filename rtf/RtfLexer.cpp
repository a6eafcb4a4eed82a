// RTF lexer: bytes to tokens, fed in pieces of any size (state carries over).
//
//   token    = "{" | "}" | word | symbol | hex | literal | control | binary
//   word     = "\" 1*32letter [["-"] 1*digit] [" "]   a longer word is reported nameless;
//                                                     the parameter clamps to 32 bits; one
//                                                     space after the word is its delimiter
//   symbol   = "\" non-letter-non-apostrophe          "\" CR and "\" LF are reported as "\" LF
//   hex      = "\'" hexdigit hexdigit                 a cut escape ("\'4x") is dropped and
//                                                     the byte after it read again
//   literal  = raw bytes; a raw Big5 lead byte (0x81..0xfe) followed by a trail byte
//              (0x40..0x7e, 0xa1..0xfe) is one character, so its trail is literal even when
//              it is "\", "{" or "}"
//   control  = a raw byte below 0x20 other than CR and LF; raw CR and LF are ignored
//   binary   = the N bytes after "\binN" (and its delimiter), taken raw
//
// Never recursive and never buffering beyond one control word: memory stays constant. A token
// that lies whole inside the piece is read in one go; the states carry only the tokens that
// the end of a piece cuts, so reading in pieces reports what reading at once does.
#include "RtfLexer.h"

#include <algorithm>
#include <limits>

namespace chat::rtf {

namespace {
bool IsLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
// Bytes that end a run of literal text.
bool IsSpecial(unsigned char c) {
    return c == '\\' || c == '{' || c == '}' || c < 0x20;
}
}  // namespace

void RtfLexer::EndWord(RtfTokens& out) {
    ReportWord(m_wordTooLong ? std::string_view() : std::string_view(m_word, m_wordLength),
               m_negative, m_hasDigits, m_param, out);
}

void RtfLexer::ReportWord(std::string_view name, bool negative, bool hasDigits, std::int64_t digits,
                          RtfTokens& out) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::int64_t value = negative ? -digits : digits;
    const auto param = std::int32_t(value < -kMax ? -kMax : value > kMax ? kMax : value);
    m_state = State::Text;
    out.Word(name, hasDigits, param, m_tokenStart, m_offset);
    if (hasDigits && param > 0 && name == "bin") {
        m_binaryLeft = param;
        m_state = State::Binary;
    }
}

std::size_t RtfLexer::ReadWholeToken(const unsigned char* data, std::size_t size, std::size_t i,
                                     std::size_t base, RtfTokens& out) {
    if (i + 1 >= size)
        return 0;
    const unsigned char first = data[i + 1];
    if (first == '\'') {
        if (i + 3 >= size)
            return 0;
        const int high = HexValue(data[i + 2]), low = HexValue(data[i + 3]);
        if (high < 0 || low < 0)
            return 0;  // a cut escape: the states report it
        // Big5 text comes as long rows of escapes, two for each character: reported at once.
        char bytes[64];
        std::size_t count = 0;
        bytes[count++] = char(high * 16 + low);
        std::size_t next = i + 4;
        while (count < sizeof bytes && next + 3 < size && data[next] == '\\' &&
               data[next + 1] == '\'') {
            const int h = HexValue(data[next + 2]), l = HexValue(data[next + 3]);
            if (h < 0 || l < 0)
                break;
            bytes[count++] = char(h * 16 + l);
            next += 4;
        }
        if (count == 1)
            out.HexByte(static_cast<unsigned char>(bytes[0]));
        else
            out.HexBytes(std::string_view(bytes, count));
        return next;
    }
    if (!IsLetter(first))
        return 0;
    std::size_t end = i + 1;
    while (end < size && IsLetter(data[end]))
        ++end;
    const std::size_t letters = end - (i + 1);
    bool negative = false, hasDigits = false;
    std::int64_t param = 0;
    if (end < size && data[end] == '-')
        negative = true, ++end;
    while (end < size && IsDigit(data[end])) {
        if (param <= std::numeric_limits<std::int32_t>::max())
            param = param * 10 + (data[end] - '0');
        hasDigits = true;
        ++end;
    }
    if (end >= size)
        return 0;  // the delimiter is in the next piece
    m_offset = base + end;
    const std::string_view name =
        letters > kMaxWordLength
            ? std::string_view()
            : std::string_view(reinterpret_cast<const char*>(data) + i + 1, letters);
    ReportWord(name, negative, hasDigits, param, out);
    return data[end] == ' ' ? end + 1 : end;
}

void RtfLexer::Feed(std::string_view bytes, RtfTokens& out) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    const std::size_t base = m_offset;
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = data[i];
        m_offset = base + i;
        switch (m_state) {
        case State::Text: {
            m_tokenStart = m_offset;
            if (!IsSpecial(c)) {
                // The common case: a run of literal bytes, Big5 pairs kept whole.
                std::size_t end = i;
                while (end < size && !IsSpecial(data[end])) {
                    if (IsBig5Lead(data[end])) {
                        if (end + 1 == size) {
                            ++end;
                            m_state = State::Trail;
                            break;
                        }
                        if (IsBig5Trail(data[end + 1])) {
                            end += 2;
                            continue;
                        }
                    }
                    ++end;
                }
                out.Literal(std::string_view(bytes.data() + i, end - i));
                i = end;
                continue;
            }
            if (c == '\\') {
                // A whole escape or control word inside this piece is read here in one go:
                // going through the states byte by byte costs a jump per byte that the
                // processor cannot predict. A token cut by the end of the piece takes the
                // states.
                if (const std::size_t next = ReadWholeToken(data, size, i, base, out)) {
                    i = next;
                    continue;
                }
                m_state = State::Backslash;
            } else if (c == '{') {
                out.GroupOpen(m_offset);
            } else if (c == '}') {
                out.GroupClose(m_offset);
            } else if (c != '\r' && c != '\n') {
                out.ControlByte(c);
            }
            ++i;
            continue;
        }
        case State::Trail:
            m_state = State::Text;
            if (IsBig5Trail(c)) {
                out.Literal(std::string_view(bytes.data() + i, 1));
                ++i;
            }
            continue;
        case State::Backslash:
            if (IsLetter(c)) {
                m_state = State::Word;
                m_word[0] = char(c);
                m_wordLength = 1;
                m_wordTooLong = false;
                m_negative = false;
                m_hasDigits = false;
                m_param = 0;
            } else if (c == '\'') {
                m_state = State::Hex1;
            } else {
                m_state = State::Text;
                out.Symbol(c == '\r' ? '\n' : char(c));
            }
            ++i;
            continue;
        case State::Word:
            if (IsLetter(c)) {
                if (m_wordLength < kMaxWordLength)
                    m_word[m_wordLength++] = char(c);
                else
                    m_wordTooLong = true;
                ++i;
            } else if (IsDigit(c) || c == '-') {
                m_state = State::Param;
                if (c == '-')
                    m_negative = true;
                else
                    m_param = c - '0', m_hasDigits = true;
                ++i;
            } else {
                EndWord(out);
                if (c == ' ')
                    ++i;
            }
            continue;
        case State::Param:
            if (IsDigit(c)) {
                if (m_param <= std::numeric_limits<std::int32_t>::max())
                    m_param = m_param * 10 + (c - '0');
                m_hasDigits = true;
                ++i;
            } else {
                EndWord(out);
                if (c == ' ')
                    ++i;
            }
            continue;
        case State::Hex1:
            if (HexValue(c) < 0) {
                m_state = State::Text;  // read this byte again as text
                out.CutEscape(m_tokenStart, m_offset);
                continue;
            }
            m_hexHigh = (unsigned char)HexValue(c);
            m_state = State::Hex2;
            ++i;
            continue;
        case State::Hex2:
            m_state = State::Text;
            if (HexValue(c) < 0) {
                out.CutEscape(m_tokenStart, m_offset);
                continue;
            }
            out.HexByte((unsigned char)(m_hexHigh * 16 + HexValue(c)));
            ++i;
            continue;
        case State::Binary: {
            const std::size_t take =
                std::size_t(std::min<std::int64_t>(m_binaryLeft, std::int64_t(size - i)));
            out.Binary(std::string_view(bytes.data() + i, take));
            m_binaryLeft -= std::int64_t(take);
            i += take;
            if (m_binaryLeft == 0)
                m_state = State::Text;
            continue;
        }
        }
    }
    m_offset = base + size;
}

void RtfLexer::Finish(RtfTokens& out) {
    if (m_state == State::Word || m_state == State::Param)
        EndWord(out);
    else if (m_state == State::Backslash || m_state == State::Hex1 || m_state == State::Hex2)
        out.CutEscape(m_tokenStart, m_offset);
    if (m_state != State::Binary)
        m_state = State::Text;
}

}  // namespace chat::rtf
