#pragma once
// The two lines a broadcast adds to the broadcast log, each ending in LF: the sender with
// " 訊息:" when it is the server and " 廣播:" otherwise, then the text behind four blanks.

#include "Texts.h"

#include <string>
#include <string_view>

namespace chat {

inline std::string BroadcastHeaderLine(std::string_view sender) {
    std::string line(sender);
    line.append(sender == text::kServerName ? text::kServerNotice : text::kUserBroadcast);
    line.push_back('\n');
    return line;
}

inline std::string BroadcastTextLine(std::string_view text) {
    std::string line = "    ";
    line.append(text);
    line.push_back('\n');
    return line;
}

}  // namespace chat
