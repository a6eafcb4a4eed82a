// BalanceGroups: the fragment is lexed exactly as the reader lexes it, so a "}" hidden as the
// trail byte of a raw Big5 character or inside "\binN" data is never taken for a group end,
// and "\}" never counts.
//
//   fragment' = fragment with: every "}" at depth 0 removed (a space in its place when it
//               ended a control word); a "\binN" whose data runs past the end rewritten as
//               "\binM" (M = the bytes present); a trailing raw lead byte written "\'hh"; a
//               trailing cut escape removed; " " after a control word that the fragment (or
//               the removed escape) ends in; then one "}" per group still open
#include "RtfReader.h"

#include <cstdio>
#include <string>
#include <vector>

namespace chat::rtf {

namespace {

class GroupScan : public RtfTokens {
public:
    void GroupOpen(std::size_t) override { ++depth; }
    void GroupClose(std::size_t offset) override {
        if (depth == 0)
            strayCloses.push_back({offset, offset == lastWordEnd});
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

    std::size_t depth = 0;
    // Offsets of "}" to drop; true when it ended a control word and a space must stand in
    // for it, so that the word does not run into what follows.
    std::vector<std::pair<std::size_t, bool>> strayCloses;
    std::size_t lastWordEnd = std::size_t(-1);
    std::pair<std::size_t, std::size_t> lastBin{0, 0};
};

}  // namespace

std::string BalanceGroups(std::string_view fragment) {
    GroupScan scan;
    RtfLexer lexer;
    lexer.Feed(fragment, scan);
    const RtfLexer::State endState = lexer.state();
    const std::size_t escapeStart = lexer.tokenStart();
    lexer.Finish(scan);  // a "\binN" cut off by the end starts its (empty) data here
    const bool binaryOpen = lexer.state() == RtfLexer::State::Binary;

    // Where the kept text ends, and what replaces the end.
    std::size_t keepEnd = fragment.size();
    std::string tail;
    std::string binWord;
    std::pair<std::size_t, std::size_t> binSpan{0, 0};
    switch (endState) {
    case RtfLexer::State::Backslash:
    case RtfLexer::State::Hex1:
    case RtfLexer::State::Hex2:
        keepEnd = escapeStart;
        if (keepEnd == scan.lastWordEnd)
            tail = " ";  // the cut escape had ended a control word
        break;
    case RtfLexer::State::Word:
    case RtfLexer::State::Param:
        if (!binaryOpen)
            tail = " ";
        break;
    case RtfLexer::State::Trail: {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\'%02x", unsigned(static_cast<unsigned char>(
                                                     fragment.back())));
        keepEnd = fragment.size() - 1;
        tail = hex;
        break;
    }
    case RtfLexer::State::Binary:
    case RtfLexer::State::Text: break;
    }
    if (binaryOpen) {
        // The data of the last \bin started right behind its word (and delimiter) and runs
        // to the end of the fragment.
        binSpan = scan.lastBin;
        std::size_t dataStart = binSpan.second;
        if (dataStart < fragment.size() && fragment[dataStart] == ' ')
            ++dataStart;
        binWord = "\\bin" + std::to_string(fragment.size() - dataStart);
    }

    std::string out;
    out.reserve(fragment.size() + scan.depth + 8);
    std::size_t from = 0;
    auto copyTo = [&](std::size_t to) {
        if (to > from)
            out.append(fragment.substr(from, to - from));
    };
    for (const auto& [stray, delimits] : scan.strayCloses) {
        if (stray >= keepEnd)
            break;
        if (!binWord.empty() && stray >= binSpan.first && from <= binSpan.first) {
            copyTo(binSpan.first);
            out.append(binWord);
            from = binSpan.second;
        }
        copyTo(stray);
        if (delimits)
            out.push_back(' ');
        from = stray + 1;
    }
    if (!binWord.empty() && from <= binSpan.first) {
        copyTo(binSpan.first);
        out.append(binWord);
        from = binSpan.second;
    }
    copyTo(keepEnd);
    out.append(tail);
    out.append(scan.depth, '}');
    return out;
}

}  // namespace chat::rtf
