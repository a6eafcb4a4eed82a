#pragma once
// The commands chat-cli reads on standard input, one per line (UTF-8):
//
//   /enter ROOM   /create ROOM   /leave ROOM   /delete ROOM
//   /say ROOM TEXT   /msg USER TEXT   /broadcast TEXT
//   /edit [password=P] [nickname=N] [mail=M]   /quit
//
// A name is the rest of the line with surrounding blanks removed, or, where TEXT follows
// or blanks matter, a double-quoted string ("my room", with \" and \\ inside). TEXT is
// everything after the one blank that follows the name and may be empty.

#include <optional>
#include <string>
#include <string_view>

namespace chat::cli {

struct Command {
    enum class Kind { Enter, Create, Leave, Delete, Say, Msg, Broadcast, Edit, Quit };
    Kind kind;
    std::string name;  // room or user
    std::string text;
    std::optional<std::string> password, nickname, mail;  // /edit
};

struct ParseResult {
    std::optional<Command> command;  // nothing for a blank line or an error
    std::string error;               // why the line is not a command (English)
};

ParseResult ParseCommand(std::string_view line);

}  // namespace chat::cli
