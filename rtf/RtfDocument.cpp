/*
 * Checks picture file names and builds a Document from what the reader reports. Each run goes into
 * the last paragraph, and ParagraphBreak starts a new empty one.
 */
#include "RtfDocument.h"

namespace chat::rtf {

bool IsValidPictureName(std::string_view name) {
    // Names longer than 255 bytes are refused, as are empty names.
    if (name.empty() || name.size() > 255)
        return false;
    const char first = name.front();
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
          (first >= '0' && first <= '9')))
        return false;  // no "..", no hidden files
    for (const char ch : name) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-' ||
                        ch == '+';
        if (!ok)
            return false;
    }
    return true;
}

void DocumentBuilder::Text(std::string_view big5, const CharFormat& format) {
    // Empty text adds no run, so a paragraph never holds an empty text run.
    if (big5.empty())
        return;
    // back() is valid because a Document always starts with one paragraph and ParagraphBreak only
    // adds paragraphs.
    Paragraph& p = m_document.paragraphs.back();
    // Only a text run with an equal format takes the bytes. Unicode, picture, tab and line-break
    // runs are never merged.
    if (!p.empty() && p.back().kind == Run::Kind::Text && p.back().format == format) {
        p.back().text.append(big5);
        return;
    }
    p.push_back(Run{Run::Kind::Text, std::string(big5), 0, format});
}

void DocumentBuilder::Unicode(char32_t codePoint, const CharFormat& format) {
    m_document.paragraphs.back().push_back(Run{Run::Kind::Unicode, {}, codePoint, format});
}

void DocumentBuilder::Picture(std::string_view name, const CharFormat& format) {
    m_document.paragraphs.back().push_back(Run{Run::Kind::Picture, std::string(name), 0, format});
}

void DocumentBuilder::Tab(const CharFormat& format) {
    m_document.paragraphs.back().push_back(Run{Run::Kind::Tab, {}, 0, format});
}

void DocumentBuilder::LineBreak(const CharFormat& format) {
    m_document.paragraphs.back().push_back(Run{Run::Kind::LineBreak, {}, 0, format});
}

void DocumentBuilder::ParagraphBreak() {
    m_document.paragraphs.emplace_back();
}

}  // namespace chat::rtf
