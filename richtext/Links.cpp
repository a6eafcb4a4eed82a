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
        const int scheme = url.indexOf(':') + 1;
        // Sentence punctuation right behind an address is not part of it. What is left must
        // be more than the scheme: "mailto:." would otherwise lose its colon as punctuation
        // and leave the bare word "mailto" as a link.
        while (!url.isEmpty() && QStringLiteral(".,;:!?)]}'\"").contains(url.back()))
            url.chop(1);
        const bool empty = url.size() <= scheme || url.mid(scheme).remove('/').isEmpty();
        if (!empty)
            links.push_back({int(match.capturedStart()), int(url.size()), url});
    }
    return links;
}

}  // namespace chat
