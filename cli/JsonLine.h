#pragma once
// One JSON object on one line, keys in the order they are added. chat-cli prints its
// events this way; the strings are UTF-8.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chat::cli {

class JsonLine {
public:
    // Room for a typical event at once, not a reallocation every few fields.
    JsonLine() : m_text(256, '\0') { m_text[0] = '{'; }
    JsonLine& Add(std::string_view key, std::string_view utf8);
    JsonLine& Add(std::string_view key, const char* utf8) {
        return Add(key, std::string_view(utf8));
    }
    JsonLine& Add(std::string_view key, bool value);
    JsonLine& Add(std::string_view key, int value);
    JsonLine& Add(std::string_view key, const std::vector<std::string>& utf8Strings);
    // The object with a trailing newline. Ends the line: what was built is handed over.
    std::string Finish();

private:
    // The text is written through a pointer into m_text, which is kept longer than what is
    // written (m_used bytes) and cut to it by Finish: growing a string a few bytes at a time
    // costs more than the escaping.
    char* Room(std::size_t bytes);  // the end of the text, with room for `bytes` more
    void Put(std::string_view plain);
    void PutString(std::string_view utf8);
    void Key(std::string_view key);
    std::string m_text;
    std::size_t m_used = 1;
};

// `text` as a JSON string literal with its quotes. Bytes that are not valid UTF-8 become
// U+FFFD, so the output is always valid JSON.
std::string JsonString(std::string_view text);

}  // namespace chat::cli
