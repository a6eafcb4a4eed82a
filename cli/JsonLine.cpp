#include "JsonLine.h"

#include <array>
#include <cstdio>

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

// Appends `text` as a JSON string literal, quotes included. What needs no escape (printable
// ASCII, valid UTF-8: most of any chat line, often all of it) is copied in one go up to the
// next byte that does.
void AppendJsonString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    std::size_t copied = 0;  // text[copied, i) goes out as it is
    std::size_t i = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (i < text.size()) {
        const unsigned char c = bytes[i];
        if (kPlainAscii[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t n = Utf8Length(text.substr(i))) {
                i += n;
                continue;
            }
        }
        out.append(text.data() + copied, i - copied);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte of invalid UTF-8
        }
        copied = ++i;
    }
    out.append(text.data() + copied, text.size() - copied);
    out.push_back('"');
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

void JsonLine::Key(std::string_view key) {
    if (m_text.size() > 1)
        m_text.push_back(',');
    AppendJsonString(m_text, key);
    m_text.push_back(':');
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view utf8) {
    Key(key);
    AppendJsonString(m_text, utf8);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
    Key(key);
    m_text += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, int value) {
    Key(key);
    m_text += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(std::string_view key, const std::vector<std::string>& utf8Strings) {
    Key(key);
    m_text.push_back('[');
    for (std::size_t i = 0; i < utf8Strings.size(); ++i) {
        if (i)
            m_text.push_back(',');
        AppendJsonString(m_text, utf8Strings[i]);
    }
    m_text.push_back(']');
    return *this;
}

}  // namespace chat::cli
