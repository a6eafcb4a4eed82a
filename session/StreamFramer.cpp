#include "StreamFramer.h"

#include "Protocol.h"

#include <algorithm>

namespace chat {

namespace {
constexpr std::size_t npos = std::string::npos;
// Consumed bytes are dropped from the front of the buffer once they are this many and
// at least half of it, so a burst of small messages costs linear time.
constexpr std::size_t kCompactAt = 64 * 1024;
bool IsTagByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

StreamFramer::StreamFramer(FlatTest isFlat)
    : m_isFlat(isFlat ? isFlat : &IsFlatKeyword), m_isKnown(isFlat ? nullptr : &IsServerKeyword) {}

void StreamFramer::Append(std::string_view bytes, bool sameRead) {
    if (m_error != Error::None)
        return;
    // A read counts as productive when it continues an element, delivers one or leaves
    // one in progress; a read that does none of these is an error (see Next()).
    if (!sameRead)
        m_readProductive = m_open != npos || m_pos < m_buffer.size();
    Compact();
    m_buffer.append(bytes);
}

void StreamFramer::Compact() {
    const std::size_t keep = m_open != npos ? m_open : m_pos;
    if (keep == 0)
        return;
    if (keep < kCompactAt && keep * 2 < m_buffer.size())
        return;
    m_buffer.erase(0, keep);
    m_pos -= keep;
    m_scan = m_scan >= keep ? m_scan - keep : 0;
    if (m_open != npos)
        m_open -= keep;
    if (m_gt != npos)
        m_gt -= keep;
}

bool StreamFramer::Wait() {
    m_readProductive = true;
    if (m_buffer.size() - m_open > kMaxPending)
        m_error = Error::Oversized;
    return false;
}

std::size_t StreamFramer::pendingBytes() const {
    return m_open == npos ? 0 : m_buffer.size() - m_open;
}

void StreamFramer::Reset() {
    m_buffer.clear();
    m_pos = 0;
    m_open = m_gt = npos;
    m_scan = 0;
    m_closing.clear();
    m_flat = false;
    m_error = Error::None;
    m_dropped = 0;
    m_readProductive = true;
}

bool StreamFramer::Next(std::string_view& message) {
    if (m_error != Error::None)
        return false;
    const std::string_view buf = m_buffer;
    while (true) {
        if (m_open == npos) {
            const std::size_t open = buf.find('<', m_pos);
            if (open == npos) {
                m_pos = buf.size();  // stray bytes
                if (!m_readProductive)
                    m_error = Error::NoElement;
                return false;
            }
            m_open = open;
            m_gt = npos;
            m_scan = open + 1;
        }
        if (m_gt == npos) {
            std::size_t stop = m_scan;
            while (stop < buf.size() && IsTagByte(buf[stop]))
                ++stop;
            if (stop == buf.size()) {
                m_scan = buf.size();
                return Wait();
            }
            if (buf[stop] != '>' || stop == m_open + 1) {
                // Not a tag: the "<" was a stray byte.
                m_pos = m_open + 1;
                m_open = npos;
                continue;
            }
            m_gt = stop;
            const std::string_view tag = buf.substr(m_open + 1, m_gt - m_open - 1);
            if (m_isKnown && !m_isKnown(tag)) {
                m_error = Error::UnknownKeyword;
                return false;
            }
            m_closing.assign("</").append(tag).append(">");
            m_flat = m_isFlat(tag);
            m_scan = m_gt + 1;
        }

        std::size_t close = npos;
        if (m_flat) {
            const std::size_t lt = buf.find('<', m_scan);
            if (lt == npos) {
                m_scan = buf.size();
                return Wait();
            }
            const std::string_view rest = buf.substr(lt);
            if (rest.size() < m_closing.size() &&
                std::string_view(m_closing).substr(0, rest.size()) == rest) {
                m_scan = lt;  // the closing tag may still be arriving
                return Wait();
            }
            if (rest.substr(0, m_closing.size()) != m_closing) {
                ++m_dropped;              // truncated: resynchronise at this "<"
                m_readProductive = true;  // a cut message is still the protocol, not noise
                m_pos = lt;
                m_open = m_gt = npos;
                continue;
            }
            close = lt;
        } else {
            close = buf.find(m_closing, m_scan);
            if (close == npos) {
                const std::size_t overlap = m_closing.size() - 1;
                m_scan = std::max(m_scan, buf.size() > overlap ? buf.size() - overlap : 0);
                return Wait();
            }
        }
        const std::size_t end = close + m_closing.size();
        message = buf.substr(m_open, end - m_open);
        m_readProductive = true;
        m_pos = end;
        m_open = m_gt = npos;
        return true;
    }
}

}  // namespace chat
