#pragma once
// Checks of what the user types, made before anything is sent. A name travels inside an
// element, so "<" and ">" would end it early; names that travel in the server's name lists
// must not hold ";" either. Each check returns the message to show (code page 950), or
// nothing when the value is fine.

#include <optional>
#include <string_view>

namespace chat {

std::optional<std::string_view> CheckRoomName(std::string_view name);
std::optional<std::string_view> CheckAccountName(std::string_view name);
std::optional<std::string_view> CheckPassword(std::string_view password);
std::optional<std::string_view> CheckNickname(std::string_view nickname);
std::optional<std::string_view> CheckMail(std::string_view mail);
std::optional<std::string_view> CheckBroadcast(std::string_view text);

// "a.b.c.d" with four decimal parts of 0 to 255.
bool IsDottedIPv4(std::string_view address);

}  // namespace chat
