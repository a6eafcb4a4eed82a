#pragma once
// What the server accepts as a name, a password or a short text. Names travel inside
// elements and in ";"-separated lists, so "<", ">" and ";" would break every client that
// reads them; control bytes would break list boxes and log lines.

#include <cstddef>
#include <string_view>

namespace chat::server {

inline constexpr std::size_t kMaxNameBytes = 64;   // account and room names
inline constexpr std::size_t kMaxTextBytes = 256;  // nickname, e-mail address
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The account name the operator's console speaks as; nobody may register it.
inline constexpr std::string_view kServerName = "Server";

// Account and room names: 1 to kMaxNameBytes bytes, no "<", ">", ";" or control byte.
bool IsValidName(std::string_view name);
// Nickname, e-mail address, broadcast text: no "<", ">" or control byte; may be empty.
bool IsPlainText(std::string_view text);
// Passwords: 1 to kMaxPasswordBytes bytes, no zero byte.
bool IsValidPassword(std::string_view password);

}  // namespace chat::server
