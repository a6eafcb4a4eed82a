/*
 * Byte-level checks on what clients send before the server stores or relays it. IsValidName adds
 * length and ";" limits to IsPlainText, which joins a raw scan for "<", ">" and control bytes with
 * the Big5 pair walk. IsRelayableBody scans bodies on its own and lets angle brackets through only
 * as whole marker tags.
 */
#include "Names.h"

#include <algorithm>
#include <iterator>

namespace chat::server {

namespace {
bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes 0x00 to 0x1F and 0x7F. Every byte from 0x80 up passes, so Big5 bytes never count as
    // control bytes.
    return u < 0x20 || u == 0x7f;
}
}  // namespace

bool IsWellFormedBig5(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80)
            continue;
        // A lead byte in last place has no partner: "A\xa4" fails at i = 1.
        if (u == 0x80 || u == 0xff || i + 1 == text.size())
            return false;
        // The ++i consumes the second byte, so one in 0x40-0x7E is never read as a character of
        // its own. Being at least 0x40, it can never be "<", ">" or ";", so the raw scans
        // elsewhere do not reject valid pairs.
        const auto second = static_cast<unsigned char>(text[++i]);
        if (!((second >= 0x40 && second <= 0x7e) || (second >= 0xa1 && second <= 0xfe)))
            return false;
    }
    return true;
}

bool IsPlainText(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '<' || c == '>' || IsControl(c); }) &&
           IsWellFormedBig5(text);
}

bool IsValidName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameBytes && IsPlainText(name) &&
           name.find(';') == std::string_view::npos;
}

bool IsValidPassword(std::string_view password) {
    return !password.empty() && password.size() <= kMaxPasswordBytes &&
           password.find('\0') == std::string_view::npos;
}

bool IsRelayableBody(std::string_view body) {
    constexpr std::string_view kMarkerTags[] = {"<OBJECT>", "</OBJECT>"};
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '>')
            return false;
        if (body[i] != '<')
            continue;
        const std::string_view rest = body.substr(i);
        const auto tag = std::find_if(std::begin(kMarkerTags), std::end(kMarkerTags),
                                      [rest](std::string_view t) { return rest.rfind(t, 0) == 0; });
        if (tag == std::end(kMarkerTags))
            return false;
        // Moves to the tag's last byte, and the loop's ++i then passes it. For "<OBJECT>" at i =
        // 3, i becomes 10, which is its ">", so the check above never sees that ">".
        i += tag->size() - 1;
    }
    return true;
}

}  // namespace chat::server
