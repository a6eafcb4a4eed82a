#include "Transcript.h"

#include "PictureMarkers.h"
#include "RtfReader.h"
#include "RtfWriter.h"
#include "Texts.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace chat {

const std::string_view kEmptyDocument =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman\\fprq2"
    "\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\n"
    "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 \n"
    "\\par }\n";

namespace {

constexpr std::string_view kFinalMark = "\\par }";

// The second line of a text: [begin, end) without its line end, and where the line end
// stops (the start of the third line).
struct Line {
    std::size_t begin = 0, end = 0, next = 0;
};

std::optional<Line> SecondLine(std::string_view text) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos)
        return std::nullopt;
    Line line;
    line.begin = lf + 1;
    const std::size_t lf2 = text.find('\n', line.begin);
    line.next = lf2 == std::string_view::npos ? text.size() : lf2 + 1;
    line.end = lf2 == std::string_view::npos ? text.size() : lf2;
    if (line.end > line.begin && text[line.end - 1] == '\r')
        --line.end;
    return line;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A colour table as our control writes it: "{\colortbl ;" { entry ";" } "}", each entry
// made of the words \redN, \greenN and \blueN. The merge moves a body's table into the
// transcript's second line, so a line that only looks like a table ("{\colortbl ;\}" with
// its brace escaped, a "\bin" swallowing the brace, ...) would leave the table's group open
// there and hide the whole conversation; such a line stays in the body as text instead.
bool IsColorTable(std::string_view text) {
    constexpr std::string_view kOpen = "{\\colortbl ;";
    if (!text.starts_with(kColorTableKey) || !text.ends_with(";}"))
        return false;
    text = text.substr(kOpen.size(), text.size() - kOpen.size() - 1);
    while (!text.empty()) {
        if (text.front() == ';') {
            text.remove_prefix(1);
            continue;
        }
        std::size_t letters = 0;
        for (std::string_view word : {"\\red", "\\green", "\\blue"})
            if (text.starts_with(word))
                letters = word.size();
        if (letters == 0 || letters == text.size() || !IsDigit(text[letters]))
            return false;
        text.remove_prefix(letters);
        while (!text.empty() && IsDigit(text.front()))
            text.remove_prefix(1);
    }
    return true;
}

// The body's colour table, which our control always writes alone on line 2. A table
// anywhere else is text: taking some other line for a table would corrupt the transcript.
std::optional<Line> BodyTable(std::string_view body) {
    auto line = SecondLine(body);
    if (!line)
        return std::nullopt;
    if (!IsColorTable(body.substr(line->begin, line->end - line->begin)))
        return std::nullopt;
    return line;
}

// The entries of a table "{\colortbl ;e1;e2;}": the texts between consecutive ";".
std::vector<std::string_view> Entries(std::string_view table) {
    std::vector<std::string_view> entries;
    std::size_t semi = table.find(';');
    while (semi != std::string_view::npos) {
        const std::size_t next = table.find(';', semi + 1);
        if (next == std::string_view::npos)
            break;
        entries.push_back(table.substr(semi + 1, next - semi - 1));
        semi = next;
    }
    return entries;
}

// The file name that a picture group of our control carries:
//   "{\object\objemb{\*\objclass ChatPicture}{\result{\*\chatpic " NAME "}}}"
std::optional<std::string_view> PictureNameOfGroup(std::string_view group) {
    constexpr std::string_view kName = "{\\*\\chatpic ";
    const std::size_t at = group.find(kName);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = at + kName.size();
    const std::size_t end = group.find('}', start);
    const std::string_view name = group.substr(start, end - start);
    if (end == std::string_view::npos || !rtf::IsValidPictureName(name))
        return std::nullopt;
    return name;
}

// Rewrites every reference "\cf" + i (i as a whole decimal parameter, 1 <= i <= n) to
// "\cf" + newNumber[i], all at once, so a renumbered reference is never renumbered again.
void Renumber(std::string& body, const std::vector<int>& newNumber) {
    std::string out;
    out.reserve(body.size() + 16);
    std::size_t pos = 0;
    while (true) {
        const std::size_t cf = body.find("\\cf", pos);
        if (cf == std::string::npos)
            break;
        std::size_t end = cf + 3;
        while (end < body.size() && IsDigit(body[end]))
            ++end;
        const std::string_view digits(body.data() + cf + 3, end - cf - 3);
        out.append(body, pos, cf + 3 - pos);
        std::size_t index = 0;
        bool plain = !digits.empty() && digits.size() < 10 && digits.front() != '0';
        if (plain) {
            for (char d : digits)
                index = index * 10 + std::size_t(d - '0');
            plain = index >= 1 && index < newNumber.size();
        }
        if (plain)
            out += std::to_string(newNumber[index]);
        else
            out.append(digits);
        pos = end;
    }
    out.append(body, pos);
    body.swap(out);
}

}  // namespace

std::string_view ColorTableLine(std::string_view document) {
    auto line = SecondLine(document);
    if (!line)
        return {};
    std::string_view text = document.substr(line->begin, line->end - line->begin);
    if (text.substr(0, kColorTableKey.size()) != kColorTableKey)
        return {};
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

void MergeColorTable(std::string& body, std::string& document) {
    const auto bodyTable = BodyTable(body);
    // The transcript's table, like a body's, is always alone on its second line.
    const bool documentHasTable = !ColorTableLine(document).empty();
    if (!bodyTable) {
        if (documentHasTable) {
            if (auto line = SecondLine(body))
                body.insert(line->begin, "\\cf0");
        }
        return;
    }
    const std::string bodyText = body.substr(bodyTable->begin, bodyTable->end - bodyTable->begin);
    body.erase(bodyTable->begin, bodyTable->next - bodyTable->begin);
    auto documentLine = SecondLine(document);
    if (!documentLine)
        return;  // not a transcript: nothing to merge into
    if (!documentHasTable) {
        document.insert(documentLine->begin, bodyText + " \n");
        return;
    }

    const std::string documentText(ColorTableLine(document));
    const std::vector<std::string_view> have = Entries(documentText);
    const std::vector<std::string_view> incoming = Entries(bodyText);

    // Each entry's first number in the document, found by hashing: a table of tens of
    // thousands of colours must not be searched once per incoming colour.
    std::unordered_map<std::string_view, int> number;
    number.reserve(have.size());
    for (std::size_t j = 0; j < have.size(); ++j)
        number.try_emplace(have[j], int(j + 1));

    std::vector<int> newNumber(incoming.size() + 1, 0);
    std::vector<std::string_view> added;
    for (std::size_t i = 0; i < incoming.size(); ++i) {
        if (const auto found = number.find(incoming[i]); found != number.end()) {
            newNumber[i + 1] = found->second;
        } else {
            added.push_back(incoming[i]);
            newNumber[i + 1] = int(have.size() + added.size());
        }
    }

    std::string merged = "{\\colortbl ;";
    for (std::string_view entry : have)
        merged.append(entry).push_back(';');
    for (std::string_view entry : added)
        merged.append(entry).push_back(';');
    merged += "} \n";
    // Most messages bring no new colour: then the transcript stays as it is, and a long one
    // is not moved in memory for nothing.
    const std::size_t lineLength = documentLine->next - documentLine->begin;
    if (document.compare(documentLine->begin, lineLength, merged) != 0)
        document.replace(documentLine->begin, lineLength, merged);
    Renumber(body, newNumber);
}

std::size_t FinalParagraphMark(std::string_view document) {
    const std::size_t from = document.size() > 8 ? document.size() - 8 : 0;
    return document.find(kFinalMark, from);
}

std::string AppendMessage(std::string_view header, std::string_view body, std::string& document) {
    std::string inserted(header);
    const std::size_t lf = body.find('\n');
    const std::size_t from = body.size() > 11 ? body.size() - 11 : 0;
    const std::size_t mark = body.find(kFinalMark, from);
    if (lf != std::string_view::npos && mark != std::string_view::npos && mark >= lf + 2) {
        // From the first line end up to the CR of the line end before "\par }".
        inserted += rtf::BalanceGroups(body.substr(lf, mark - 1 - lf));
    }
    std::size_t at = FinalParagraphMark(document);
    if (at == std::string::npos)
        at = document.size();
    document.insert(at, inserted);
    return inserted;
}

std::string EncodePictureGroups(std::string_view rtf) {
    constexpr std::string_view kStart = "{\\object\\objemb";
    constexpr std::string_view kEnd = "}}}";
    std::string out;
    out.reserve(rtf.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t start = rtf.find(kStart, pos);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = rtf.find(kEnd, start);
        if (end == std::string_view::npos)
            break;
        out.append(rtf.substr(pos, start - pos));
        const std::string_view group = rtf.substr(start, end + kEnd.size() - start);
        if (auto name = PictureNameOfGroup(group))
            out += Marker(*name);
        pos = end + kEnd.size();
    }
    out.append(rtf.substr(pos));
    return out;
}

namespace {

// Names and notices go in as their bytes, double-byte characters whole. Only what RTF
// would read as syntax is escaped, so no name can open or close a group of the transcript.
void AppendEscaped(std::string& line, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < text.size()) {
            line += text.substr(i, 2);
            ++i;
        } else if (c == '\\' || c == '{' || c == '}' || c >= 0x80 || c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            line += "\\'";
            line.push_back(kHex[c >> 4]);
            line.push_back(kHex[c & 15]);
        } else {
            line.push_back(char(c));
        }
    }
}

}  // namespace

std::string NameLine(std::string_view name, NameLineStyle style) {
    std::string line;
    if (!style.first)
        line += style.colourWord ? "\\par" : "\\par ";
    if (style.colourWord)
        line += "\\cf0 ";
    AppendEscaped(line, name);
    line += text::kSaid;
    line += "\n\\par     \n";
    return line;
}

std::string NoticeLine(std::string_view notice, bool first) {
    std::string line = first ? "\\cf0\\i " : "\\par\\cf0\\i ";
    AppendEscaped(line, notice);
    line += "\\i0\n";
    return line;
}

}  // namespace chat
