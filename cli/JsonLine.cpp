#include "JsonLine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace chat::cli {

namespace {

// Length of the valid UTF-8 sequence at `s`, or 0.
std::size_t Utf8Length(std::string_view s) {
    const auto b = [&](std::size_t i) {
        return static_cast<unsigned char>(s[i]);
    };
    const unsigned char c = b(0);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || n > s.size())
        return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and values beyond U+10FFFF are not valid.
    if (n == 2 && c < 0xC2)
        return 0;
    if (n == 3 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0)))
        return 0;
    if (n == 4 && ((c == 0xF0 && b(1) < 0x90) || c > 0xF4 || (c == 0xF4 && b(1) >= 0x90)))
        return 0;
    return n;
}

}  // namespace

namespace {

// The bytes that stand for themselves in a JSON string: printable ASCII but '"' and '\\'.
constexpr std::array<bool, 256> kPlainAscii = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c)
        plain[std::size_t(c)] = c != '"' && c != '\\';
    return plain;
}();

// Whether all eight bytes of `word` are printable ASCII other than '"' and '\\': no byte
// below 0x20, none from 0x7F up, none equal to either. Each test sets the high bit of a byte
// that fails it (the usual "has a byte less than n" trick, exact for bytes below 0x80).
bool AllPlain(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto below = [&](std::uint64_t x, std::uint64_t n) {
        return (x - kOnes * n) & ~x & kHigh;
    };
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t del = word ^ (kOnes * 0x7F);
    return ((word & kHigh) | below(word, 0x20) | below(quote, 1) | below(backslash, 1) |
            below(del, 1)) == 0;
}

// The most one byte of input can become: "\u00XX".
constexpr std::size_t kMostPerByte = 6;

// Writes `text` as a JSON string literal, quotes included, at `out`, which has room for
// kMostPerByte bytes per byte of `text` and two more; returns the end of what it wrote. Most
// of any chat line (often all of it) is printable ASCII and valid UTF-8, which stand for
// themselves.
char* WriteJsonString(char* out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *out++ = '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Eight bytes at a time while all of them are printable ASCII other than '"' and '\\'.
        while (i + 8 <= size) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, 8);
            if (!AllPlain(word))
                break;
            std::memcpy(out, &word, 8);
            out += 8;
            i += 8;
        }
        if (i == size)
            break;
        const unsigned char c = bytes[i];
        if (kPlainAscii[c]) {
            *out++ = char(c);
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t n = Utf8Length(text.substr(i))) {
                std::memcpy(out, bytes + i, n);
                out += n;
                i += n;
                continue;
            }
            // U+FFFD for a byte of invalid UTF-8
            std::memcpy(out, "\xEF\xBF\xBD", 3);
            out += 3;
        } else if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = char(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            *out++ = '\\';
            *out++ = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
        } else {  // the other control characters and DEL
            std::memcpy(out, "\\u00", 4);
            out[4] = kHex[c >> 4];
            out[5] = kHex[c & 0xF];
            out += 6;
        }
        ++i;
    }
    *out++ = '"';
    return out;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out(text.size() * kMostPerByte + 2, '\0');
    out.resize(std::size_t(WriteJsonString(out.data(), text) - out.data()));
    return out;
}

char* JsonLine::Room(std::size_t bytes) {
    if (m_used + bytes > m_text.size())
        m_text.resize(std::max(m_text.size() * 2, m_used + bytes));
    return m_text.data() + m_used;
}

void JsonLine::Put(std::string_view plain) {
    std::memcpy(Room(plain.size()), plain.data(), plain.size());
    m_used += plain.size();
}

void JsonLine::PutString(std::string_view utf8) {
    char* out = Room(utf8.size() * kMostPerByte + 2);
    m_used = std::size_t(WriteJsonString(out, utf8) - m_text.data());
}

// Keys are this program's own words in plain ASCII: they need no escaping.
void JsonLine::Key(std::string_view key) {
    char* out = Room(key.size() + 4);
    if (m_used > 1)
        *out++ = ',';
    *out++ = '"';
    std::memcpy(out, key.data(), key.size());
    out += key.size();
    *out++ = '"';
    *out++ = ':';
    m_used = std::size_t(out - m_text.data());
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view utf8) {
    Key(key);
    PutString(utf8);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
    Key(key);
    Put(value ? "true" : "false");
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, int value) {
    Key(key);
    Put(std::to_string(value));
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, const std::vector<std::string>& utf8Strings) {
    Key(key);
    Put("[");
    for (std::size_t i = 0; i < utf8Strings.size(); ++i) {
        if (i)
            Put(",");
        PutString(utf8Strings[i]);
    }
    Put("]");
    return *this;
}

std::string JsonLine::Finish() {
    Put("}\n");
    m_text.resize(m_used);
    m_used = 0;
    return std::move(m_text);
}

}  // namespace chat::cli
