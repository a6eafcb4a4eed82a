// BalanceGroups: the fragment is lexed exactly as the reader lexes it, so a "}" hidden as the
// trail byte of a raw Big5 character or inside "\binN" data is never taken for a group end,
// and "\}" never counts.
//
//   fragment' = fragment with these edits, then one "}" per group still open:
//     - every "}" at depth 0 is removed
//     - every cut escape ("\'4x"; "\", "\'", "\'h" at the end) is removed; the reader drops
//       it anyway, and left in place it could join what follows once a "}" has gone
//     - a removed "}" or escape that ended a control word leaves a space, the word's
//       delimiter, and so does the end of the fragment when a control word ends it
//     - a "\binN" whose data runs past the end becomes "\binM", M the bytes present
//     - a trailing raw Big5 lead byte is written "\'hh", so it cannot take what follows
//       as its trail byte
#include "RtfReader.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace chat::rtf {

namespace {

struct Edit {
    std::size_t begin, end;
    std::string replacement;
};

class GroupScan : public RtfTokens {
public:
    void GroupOpen(std::size_t) override { ++depth; }
    void GroupClose(std::size_t offset) override {
        if (depth == 0)
            Drop(offset, offset + 1);
        else
            --depth;
    }
    void Word(std::string_view name, bool hasParam, std::int32_t, std::size_t begin,
              std::size_t end) override {
        lastWordEnd = end;
        if (name == "bin" && hasParam)
            lastBin = {begin, end};
    }
    void Symbol(char) override {}
    void HexByte(unsigned char) override {}
    void Literal(std::string_view) override {}
    void ControlByte(unsigned char) override {}
    void Binary(std::string_view) override {}
    void CutEscape(std::size_t begin, std::size_t end) override { Drop(begin, end); }

    void Drop(std::size_t begin, std::size_t end) {
        edits.push_back({begin, end, begin == lastWordEnd ? " " : ""});
    }

    std::size_t depth = 0;
    std::vector<Edit> edits;
    std::size_t lastWordEnd = std::size_t(-1);
    std::pair<std::size_t, std::size_t> lastBin{0, 0};
};

}  // namespace

std::string BalanceGroups(std::string_view fragment) {
    GroupScan scan;
    RtfLexer lexer;
    lexer.Feed(fragment, scan);
    const RtfLexer::State endState = lexer.state();
    lexer.Finish(scan);  // reports a cut escape at the end; a cut "\binN" starts its data

    std::string tail;
    if (lexer.state() == RtfLexer::State::Binary) {
        // The data of the last \bin starts right behind its word (and delimiter) and runs
        // to the end of the fragment.
        const auto [begin, end] = scan.lastBin;
        std::size_t dataStart = end;
        if (dataStart < fragment.size() && fragment[dataStart] == ' ')
            ++dataStart;
        std::string word = "\\bin" + std::to_string(fragment.size() - dataStart);
        if (end == fragment.size())
            word += ' ';  // the word ended the fragment: give it its delimiter
        scan.edits.push_back({begin, end, word});
    } else if (endState == RtfLexer::State::Word || endState == RtfLexer::State::Param) {
        tail = " ";
    } else if (endState == RtfLexer::State::Trail) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\'%02x",
                      unsigned(static_cast<unsigned char>(fragment.back())));
        scan.edits.push_back({fragment.size() - 1, fragment.size(), hex});
    }

    std::sort(scan.edits.begin(), scan.edits.end(),
              [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(fragment.size() + scan.depth + 8);
    std::size_t from = 0;
    for (const Edit& edit : scan.edits) {
        out.append(fragment.substr(from, edit.begin - from));
        out.append(edit.replacement);
        from = edit.end;
    }
    out.append(fragment.substr(from));
    out.append(tail);
    out.append(scan.depth, '}');
    return out;
}

}  // namespace chat::rtf
