#pragma once
// What the server accepts as a name, a password or a short text. Names travel inside
// elements and in ";"-separated lists, so "<", ">" and ";" would break every client that
// reads them; control bytes would break list boxes and log lines. A broken Big5 sequence
// (a lead byte without its second byte) would do the same to a client that walks the
// text character by character: it pairs the lead byte with the "<" or ";" behind it.

#include <cstddef>
#include <string_view>

namespace chat::server {

inline constexpr std::size_t kMaxNameBytes = 64;   // account and room names
inline constexpr std::size_t kMaxTextBytes = 256;  // nickname, e-mail address
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The account name the operator's console speaks as; nobody may register it.
inline constexpr std::string_view kServerName = "Server";

// Account and room names: plain text of 1 to kMaxNameBytes bytes without ";".
bool IsValidName(std::string_view name);
// Nickname, e-mail address, broadcast text: well-formed Big5 without "<", ">" or control
// byte; may be empty.
bool IsPlainText(std::string_view text);
// Every byte from 0x81 to 0xFE starts a pair whose second byte is 0x40-0x7E or 0xA1-0xFE;
// 0x80 and 0xFF occur nowhere.
bool IsWellFormedBig5(std::string_view text);
// Passwords: 1 to kMaxPasswordBytes bytes, no zero byte.
bool IsValidPassword(std::string_view password);

// A message body that every client reads back exactly as it is: no "<" or ">" except in
// the tags of picture markers, "<OBJECT>" and "</OBJECT>" (richtext/PictureMarkers.h).
// Anything else could close the body early or add elements, so that clients show another
// room, body or sender than the server relays. Well-formed clients never send it: their
// RTF writer writes "<" and ">" of the text as \'3c and \'3e.
bool IsRelayableBody(std::string_view body);

}  // namespace chat::server
