// Finds web and mail addresses in arbitrary text, as the display does in every message it
// shows, and checks that the spans it returns are sound:
//  - in text order, inside the text and not overlapping;
//  - each span is exactly its address: the same characters, a scheme first, more than the
//    scheme after it, only printable ASCII, and no sentence punctuation at its end.
// The input is read as UTF-8, like the text of a shown document.
#include "Links.h"

#include <QString>

#include <cstddef>
#include <cstdint>

using namespace chat;

namespace {

void Check(bool ok) {
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    int end = 0;
    for (const LinkSpan& link : FindLinks(text)) {
        Check(link.start >= end && link.length > 0 && link.start + link.length <= text.size());
        end = link.start + link.length;
        Check(text.mid(link.start, link.length) == link.url);
        const QString lower = link.url.toLower();
        Check(lower.startsWith(QLatin1String("http://")) ||
              lower.startsWith(QLatin1String("https://")) ||
              lower.startsWith(QLatin1String("mailto:")));
        Check(link.url.size() > link.url.indexOf(QLatin1Char(':')) + 1);
        for (const QChar c : link.url)
            Check(c.unicode() > 0x20 && c.unicode() < 0x7f);
        Check(!QStringLiteral(".,;:!?)]}'\"").contains(link.url.back()));
    }
    return 0;
}
