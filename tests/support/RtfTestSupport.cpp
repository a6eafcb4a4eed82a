/*
 * Test helpers for RTF documents. Describe walks paragraphs and runs, prefixes each run with
 * FormatText's summary of its format, and renders each run kind as a text token. The other
 * functions read fixtures and build one-attribute formats.
 */
#include "RtfTestSupport.h"

#include "Big5.h"
#include "RtfLexer.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace chat::rtf::test {

namespace {
std::string FormatText(const CharFormat& f) {
    std::string out;
    auto add = [&](const std::string& s) {
        // Commas go only between items, so bold with italic gives "b,i".
        out += (out.empty() ? "" : ",") + s;
    };
    if (f.bold)
        add("b");
    if (f.italic)
        add("i");
    if (f.underline)
        add("u");
    if (f.color) {
        char hex[8];
        // Six hex digits with a leading #: a color value 0xff0000 prints as #ff0000.
        std::snprintf(hex, sizeof hex, "#%06x", unsigned(*f.color));
        add(hex);
    }
    // A plain run gets no prefix at all rather than "{}".
    return out.empty() ? out : "{" + out + "}";
}
}  // namespace

std::string Describe(const Document& document) {
    std::string out;
    bool firstParagraph = true;
    for (const Paragraph& p : document.paragraphs) {
        // The separator goes between paragraphs only, never before the first.
        if (!firstParagraph)
            out += " \xc2\xb6 ";
        firstParagraph = false;
        bool firstRun = true;
        for (const Run& run : p) {
            if (!firstRun)
                out += "|";
            firstRun = false;
            out += FormatText(run.format);
            switch (run.kind) {
            case Run::Kind::Text:
                // A lead byte that ends the run decodes to U+FFFD, as the control shows it.
                out += big5::ToUtf8(run.text);
                break;
            case Run::Kind::Unicode: {
                char cp[16];
                // At least four hex digits: 0x41 gives U+0041, and 0x1F600 gives U+1F600.
                std::snprintf(cp, sizeof cp, "U+%04X", unsigned(run.codePoint));
                out += cp;
                break;
            }
            case Run::Kind::Picture:
                out += "[pic " + run.text + "]";
                break;
            case Run::Kind::Tab:
                out += "<tab>";
                break;
            case Run::Kind::LineBreak:
                out += "<line>";
                break;
            }
        }
    }
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string FixturePath(const std::string& name) {
    return std::string(CHAT_SOURCE_DIR) + "/tests/fixtures/rtf/" + name;
}

CharFormat Bold() {
    // No color is set, so FormatText shows only the single flag.
    return CharFormat{true, false, false, {}};
}
CharFormat Italic() {
    return CharFormat{false, true, false, {}};
}
CharFormat Underline() {
    return CharFormat{false, false, true, {}};
}
CharFormat Colored(Rgb color) {
    return CharFormat{false, false, false, color};
}

}  // namespace chat::rtf::test
