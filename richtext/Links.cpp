#include "Links.h"

#include <QRegularExpression>

namespace chat {

std::vector<LinkSpan> FindLinks(const QString& text) {
    static const QRegularExpression kAddress(
        QStringLiteral(R"((?:https?://|mailto:)[!#-;=?-~]+)"),
        QRegularExpression::CaseInsensitiveOption);
    std::vector<LinkSpan> links;
    auto it = kAddress.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString url = match.captured();
        // Sentence punctuation right behind an address is not part of it.
        while (!url.isEmpty() && QStringLiteral(".,;:!?)]}'\"").contains(url.back()))
            url.chop(1);
        const int scheme = url.indexOf(':') + 1;
        const bool empty = url.size() <= scheme || url.mid(scheme).remove('/').isEmpty();
        if (!empty)
            links.push_back({int(match.capturedStart()), int(url.size()), url});
    }
    return links;
}

}  // namespace chat
