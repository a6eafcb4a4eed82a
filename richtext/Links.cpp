#include "Links.h"

#include <QRegularExpression>

namespace chat {

std::vector<LinkSpan> FindLinks(const QString& text) {
    // The scheme's letters are spelt out in both cases instead of matching without regard
    // to case: Unicode case folding would let the long s (U+017F) stand for "s" and the
    // Kelvin sign for "k", so "httpſ://" or an address with such letters inside would
    // become a link that is not the address it shows.
    static const QRegularExpression kAddress(
        QStringLiteral(R"((?:[Hh][Tt][Tt][Pp][Ss]?://|[Mm][Aa][Ii][Ll][Tt][Oo]:)[!#-;=?-~]+)"));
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
