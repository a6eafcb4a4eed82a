#pragma once
// Message bodies as the desktop client sends them, for the benchmarks that show messages.

#include <string>
#include <string_view>

namespace chat::bench {

// Message `i` with two colours, some bold Big5 text and `extra` (RTF) at its end.
inline std::string ColouredBody(int i, std::string_view extra = {}) {
    return "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
           "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n"
           "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
           "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 message " +
           std::to_string(i) + " \\cf1\\b\\'a4\\'a4\\'a4\\'e5\\cf2\\b0  text" + std::string(extra) +
           "\\cf0\r\n\\par }\r\n";
}

}  // namespace chat::bench
