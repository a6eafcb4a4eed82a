/*
 * Turns one chat-cli input line into a Command: the first word, up to the first blank, picks a
 * verb from a fixed table, and that verb's shape decides how the rest becomes a name, a text or
 * /edit fields. Quoted reads a double-quoted string, and Token takes either one or a word up to
 * the next blank. Every fault gives a ParseResult with an English error and no command.
 */
#include "CommandLine.h"

#include <array>
#include <utility>

namespace chat::cli {

namespace {

using Kind = Command::Kind;

// How the words after a verb are read: Name takes the whole trimmed rest, NameText a name token
// then the text, Text the rest as it is, Edit key=value pairs, None nothing.
enum class Shape { Name, NameText, Text, Edit, None };

struct Verb {
    std::string_view word;
    Kind kind;
    Shape shape;
};

constexpr std::array kVerbs{
    Verb{"/enter", Kind::Enter, Shape::Name},         Verb{"/create", Kind::Create, Shape::Name},
    Verb{"/leave", Kind::Leave, Shape::Name},         Verb{"/delete", Kind::Delete, Shape::Name},
    Verb{"/say", Kind::Say, Shape::NameText},         Verb{"/msg", Kind::Msg, Shape::NameText},
    Verb{"/broadcast", Kind::Broadcast, Shape::Text}, Verb{"/edit", Kind::Edit, Shape::Edit},
    Verb{"/quit", Kind::Quit, Shape::None},
};

// Only spaces and tabs count as blanks.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Reads a double-quoted string at the front of `s`; moves `s` behind it.
std::optional<std::string> Quoted(std::string_view& s) {
    // Expects the opening quote at s[0]; a backslash keeps the next character as it is, and an
    // unclosed string gives nullopt with `s` unmoved.
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out.push_back(s[++i]);
        } else if (s[i] == '"') {
            s.remove_prefix(i + 1);
            return out;
        } else {
            out.push_back(s[i]);
        }
    }
    return std::nullopt;
}

// A name token: quoted, or up to the next blank. Moves `s` behind it and one blank.
std::optional<std::string> Token(std::string_view& s) {
    // Only one blank is taken after the token, so the text keeps any more: /say room  hi leaves
    // the text " hi".
    std::string token;
    if (!s.empty() && s.front() == '"') {
        auto quoted = Quoted(s);
        if (!quoted)
            return std::nullopt;
        token = std::move(*quoted);
    } else {
        const std::size_t blank = s.find(' ');
        token = std::string(s.substr(0, blank));
        s.remove_prefix(blank == std::string_view::npos ? s.size() : blank);
    }
    if (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    return token;
}

ParseResult Error(std::string message) {
    return {std::nullopt, std::move(message)};
}

}  // namespace

ParseResult ParseCommand(std::string_view line) {
    // Line ends are dropped first; a blank line yields neither a command nor an error.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (Trim(line).empty())
        return {};
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);

    const Verb* verb = nullptr;
    // Verb words must match exactly, so /Enter is unknown.
    for (const Verb& v : kVerbs)
        if (v.word == word)
            verb = &v;
    if (!verb)
        return Error("unknown command: " + std::string(word));

    Command command{verb->kind, {}, {}, {}, {}, {}};
    switch (verb->shape) {
    case Shape::None:
        if (!Trim(rest).empty())
            return Error(std::string(word) + " takes no arguments");
        break;
    // An unquoted name is the whole trimmed rest, inner blanks included, so /enter my room enters
    // "my room"; a quoted name must be all there is.
    case Shape::Name: {
        const std::string_view trimmed = Trim(rest);
        if (!trimmed.empty() && trimmed.front() == '"') {
            std::string_view s = trimmed;
            auto quoted = Quoted(s);
            if (!quoted || !Trim(s).empty())
                return Error("bad quoting in: " + std::string(line));
            command.name = std::move(*quoted);
        } else {
            command.name = std::string(trimmed);
        }
        if (command.name.empty())
            return Error(std::string(word) + " needs a name");
        break;
    }
    case Shape::NameText: {
        auto name = Token(rest);
        if (!name)
            return Error("bad quoting in: " + std::string(line));
        if (name->empty())
            return Error(std::string(word) + " needs a name and a text");
        command.name = std::move(*name);
        command.text = std::string(rest);
        break;
    }
    // The text may be empty: /broadcast alone gives an empty text.
    case Shape::Text:
        command.text = std::string(rest);
        break;
    case Shape::Edit:
        // Pairs are read until only blanks remain; a key given twice keeps its last value, and
        // /edit nickname="A B" mail=x sets two fields.
        while (!Trim(rest).empty()) {
            rest = Trim(rest);
            const std::size_t eq = rest.find('=');
            if (eq == std::string_view::npos)
                return Error("/edit takes password=P, nickname=N or mail=M");
            const std::string_view key = rest.substr(0, eq);
            rest.remove_prefix(eq + 1);
            auto value = Token(rest);
            if (!value)
                return Error("bad quoting in: " + std::string(line));
            std::optional<std::string>* slot = key == "password"   ? &command.password
                                               : key == "nickname" ? &command.nickname
                                               : key == "mail"     ? &command.mail
                                                                   : nullptr;
            if (!slot)
                return Error("/edit does not know " + std::string(key));
            *slot = std::move(*value);
        }
        break;
    }
    return {std::move(command), {}};
}

}  // namespace chat::cli
