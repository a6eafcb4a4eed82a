#pragma once
// The fixed texts that the programs show, as code page 950 bytes (chat::text::kLoginFailed,
// ...). They are written once, in UTF-8, in texts.tsv beside this file; the build makes
// TextTable.h from it. Add a text there, not here.

#include "TextTable.h"

#include <string_view>

namespace chat::text {

// Names, not texts: they stay as they are whatever the language of the texts.

// The sender of the server's own broadcasts, as the server writes it.
inline constexpr std::string_view kServerName = "Server";

// Sounds
inline constexpr std::string_view kNewUserSound = "newuser.wav";
inline constexpr std::string_view kTypeSound = "type.wav";

}  // namespace chat::text
