/*
 * Each check refuses a value that holds any of its forbidden bytes, returning that check's message
 * text, and otherwise returns an empty optional. Room and account names forbid "<", ">" and ";";
 * the other values forbid only "<" and ">". IsDottedIPv4 reads the address one dot-separated part
 * at a time.
 */
#include "Checks.h"

#include "Texts.h"

#include <charconv>

namespace chat {

namespace {

// One forbidden byte anywhere refuses the value; an empty value always passes.
std::optional<std::string_view> Refused(std::string_view value, std::string_view bytes,
                                        std::string_view message) {
    if (value.find_first_of(bytes) == std::string_view::npos)
        return std::nullopt;
    return message;
}

}  // namespace

std::optional<std::string_view> CheckRoomName(std::string_view name) {
    return Refused(name, "<>;", text::kBadRoomName);
}
std::optional<std::string_view> CheckAccountName(std::string_view name) {
    return Refused(name, "<>;", text::kBadAccount);
}
std::optional<std::string_view> CheckPassword(std::string_view password) {
    return Refused(password, "<>", text::kBadPassword);
}
std::optional<std::string_view> CheckNickname(std::string_view nickname) {
    return Refused(nickname, "<>", text::kBadNickname);
}
std::optional<std::string_view> CheckMail(std::string_view mail) {
    return Refused(mail, "<>", text::kBadMail);
}
std::optional<std::string_view> CheckBroadcast(std::string_view text) {
    return Refused(text, "<>", text::kBadBroadcast);
}

bool IsDottedIPv4(std::string_view address) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = address.find('.', start);
        const std::string_view part = address.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // "1..2" and a trailing dot fail here on the empty part, and "0001" fails on length, while
        // "010" passes.
        if (part.empty() || part.size() > 3)
            return false;
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // A non-digit such as the "a" in "1a" stops from_chars early, so `end` falls short.
        if (ec != std::errc() || end != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        // Only the last part has no dot after it, so "1.2.3" and "1.2.3.4.5" fail on the count.
        if (dot == std::string_view::npos)
            return parts == 4;
        start = dot + 1;
    }
}

}  // namespace chat
