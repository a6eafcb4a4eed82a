#pragma once
// Incremental RTF reader. See RtfReader.cpp for what it understands.

#include "RtfDocument.h"
#include "RtfLexer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chat::rtf {

// Colour table entries by number; entry 0 is normally the empty (automatic) one.
using ColorTable = std::vector<std::optional<Rgb>>;

// Reads an RTF document fed in pieces of any size and reports it to a sink. The state (open
// groups, character format, colour table, \uc count, a cut escape or control word, a Big5
// lead byte waiting for its trail) carries over from one Feed to the next, so reading in
// pieces reports exactly what reading the whole at once reports.
//
// The last paragraph mark of a document ends the last paragraph and does not open an empty
// one: a paragraph break is reported only when something follows it. A caller that appends
// a transcript piece by piece and stops before the document's final "\par }" therefore sees
// the same paragraphs as a fresh read of the whole.
class RtfReader : private RtfTokens {
public:
    explicit RtfReader(RtfSink& sink);

    void Feed(std::string_view bytes);
    // Ends the input: reports the last text and drops a pending final paragraph mark. The
    // reader can be fed again afterwards only after Reset().
    void Finish();
    // Back to the start of a new document (empty colour table, no open group).
    void Reset();

    // Replaces the colour table from an RTF colour table such as a document's second line
    // ("{\colortbl ;\red255\green0\blue0;}", a line end may follow). The text read next refers
    // to the new table. Returns false (table unchanged) when `line` holds no colour table.
    bool ReplaceColorTable(std::string_view line);
    const ColorTable& colorTable() const { return m_colors; }

    // Reports a picture at the current position in the current format, as if a picture
    // group naming it had been read here. The token in progress ends there, as at the end
    // of the input (a control word, a cut escape, a Big5 lead byte waiting for its trail).
    // False (nothing reported) for an invalid name, inside "\binN" data, or where no text
    // is read (inside a skipped group); a caller then feeds the marker's bytes instead.
    bool InsertPicture(std::string_view name);

    // Offset of the token where the text began: the first one to reach the text (or end a
    // paragraph), kNoContent while none has. What comes before it is the document's header.
    static constexpr std::size_t kNoContent = std::size_t(-1);
    std::size_t contentStart() const { return m_contentStart; }
    // Takes over what `other` has read so far, as if this reader had been fed the same
    // bytes; this reader keeps its own sink. A header read once can so be reused.
    void CopyStateFrom(const RtfReader& other);

    // Groups open now, the implicit outermost level included; for tests and diagnostics.
    std::size_t depth() const { return m_groups.size(); }

private:
    enum class Dest : std::uint8_t { Text, Skip, ColorTable, Object, PictureName };
    struct Group {
        std::uint8_t flags = 0;  // kBold | kItalic | kUnderline
        Dest dest = Dest::Text;
        std::uint8_t uc = 1;
        std::int32_t color = 0;
        friend bool operator==(const Group&, const Group&) = default;
    };
    // The open groups, equal neighbours kept as one entry with a count: a file of nothing
    // but "{" (32 million of them fit in a message file) costs one entry, not 32 million.
    class GroupStack {
    public:
        void Reset() {
            // Room for the few levels a message has: a reader per message then allocates
            // its stack once.
            m_runs.reserve(8);
            m_runs.assign(1, {Group{}, 1});
            m_size = 1;
        }
        std::size_t size() const { return m_size; }
        const Group& top() const { return m_runs.back().first; }
        // The innermost group, to change: it is split from equal groups around it first.
        Group& mutableTop() {
            if (m_runs.back().second > 1) {
                --m_runs.back().second;
                m_runs.emplace_back(m_runs.back().first, 1);
            }
            return m_runs.back().first;
        }
        void push(const Group& group) {
            // A top split off by mutableTop and left unchanged joins its neighbour again.
            if (const std::size_t n = m_runs.size();
                n >= 2 && m_runs[n - 1].first == m_runs[n - 2].first) {
                m_runs[n - 2].second += m_runs[n - 1].second;
                m_runs.pop_back();
            }
            if (group == top())
                ++m_runs.back().second;
            else
                m_runs.emplace_back(group, 1);
            ++m_size;
        }
        void pop() {
            if (--m_runs.back().second == 0)
                m_runs.pop_back();
            --m_size;
        }

    private:
        std::vector<std::pair<Group, std::size_t>> m_runs;
        std::size_t m_size = 0;
    };

    // RtfTokens
    void GroupOpen(std::size_t offset) override;
    void GroupClose(std::size_t offset) override;
    void Word(std::string_view name, bool hasParam, std::int32_t param, std::size_t begin,
              std::size_t end) override;
    void Symbol(char symbol) override;
    void HexByte(unsigned char byte) override;
    void HexBytes(std::string_view bytes) override;
    void Literal(std::string_view bytes) override;
    void ControlByte(unsigned char byte) override;
    void Binary(std::string_view) override {}

    void AddBytes(std::string_view bytes);
    const CharFormat& Format();
    void BeforeContent();
    void FlushText(bool keepLead);
    void EmitUnicode(std::int32_t value);
    void EmitChar(char32_t codePoint);
    void EndColorEntry();

    RtfSink* m_sink;
    RtfLexer m_lexer;
    GroupStack m_groups;
    ColorTable m_colors;
    bool m_sawColorTable = false;

    CharFormat m_format;
    bool m_formatDirty = true;

    std::string m_text;  // text not yet reported
    CharFormat m_textFormat;
    bool m_leadPending = false;  // m_text ends in a Big5 lead byte without its trail

    int m_skip = 0;             // fallback characters still to skip after \uN
    bool m_ignorable = false;   // "\*" seen, the next word names the destination
    bool m_groupStart = false;  // nothing read yet in the group just opened
    bool m_paragraphPending = false;
    char16_t m_highSurrogate = 0;

    std::size_t m_objectDepth = 0;  // depth of the open \object group, 0 for none
    std::string m_pictureName;

    int m_red = 0, m_green = 0, m_blue = 0;
    bool m_colorHasValue = false;
    bool m_afterColorTable = false;  // the colour table's group has just closed
    std::size_t m_contentStart = kNoContent;
};

// Reads a whole document.
Document ReadRtf(std::string_view rtf);

// Makes an RTF fragment safe to insert into another document: with the reader's lexing
// rules, drops every "}" that closes no group opened in the fragment, appends the "}" that
// the fragment leaves open, and repairs what a cut-off end could do to the text after it
// (a "\binN" running past the end, a trailing raw Big5 lead byte, a cut escape, a control
// word without its delimiter); see RtfBalance.cpp. The text after the inserted fragment is
// then read exactly as it would be without it.
std::string BalanceGroups(std::string_view fragment);

}  // namespace chat::rtf
