#pragma once
// What was sent from one conversation window, for Up and Down in its input box (as in
// HexChat): Up walks back through the sent messages, newest first; Down walks forward, and
// past the newest gives back what was being typed when the walk began. Sending ends a walk.
// The entries are the input box's own content (RTF with its pictures), so a recalled
// message comes back with its formats and pictures.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace chat {

class InputHistory {
public:
    static constexpr std::size_t kMaxEntries = 100;

    // A message was sent; the oldest beyond kMaxEntries is forgotten.
    void Add(std::string entry) {
        m_entries.push_back(std::move(entry));
        if (m_entries.size() > kMaxEntries)
            m_entries.pop_front();
        m_at = m_entries.size();
        m_draft.clear();
    }

    // Up: the entry before the one shown; `current` is the input box's content now, kept
    // when the walk starts. Nothing at the oldest entry.
    std::optional<std::string> Older(const std::string& current) {
        if (m_at == 0)
            return std::nullopt;
        if (m_at == m_entries.size())
            m_draft = current;
        return m_entries[--m_at];
    }

    // Down: the entry after the one shown, or past the newest what was being typed. Nothing
    // when no walk is going on.
    std::optional<std::string> Newer() {
        if (m_at >= m_entries.size())
            return std::nullopt;
        ++m_at;
        return m_at == m_entries.size() ? m_draft : m_entries[m_at];
    }

private:
    std::deque<std::string> m_entries;
    std::size_t m_at = 0;  // the entry shown; m_entries.size() while not walking
    std::string m_draft;
};

}  // namespace chat
