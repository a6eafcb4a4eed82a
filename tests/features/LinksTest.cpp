// Which addresses in a text become links, and where they end.
#include "Links.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace chat;

namespace {

TEST(LinksTest, Table) {
    const std::vector<std::pair<QString, QStringList>> cases{
        {"see http://a.org now", {"http://a.org"}},
        {"HTTPS://A.org/x?y=1&z=2#f.", {"HTTPS://A.org/x?y=1&z=2#f"}},
        {"(https://a.org/x)", {"https://a.org/x"}},
        {"mailto:me@x.org, thanks", {"mailto:me@x.org"}},
        {QString::fromUtf8("看http://a.org很棒"), {"http://a.org"}},  // ends at Chinese text
        {"<http://a.org/>", {"http://a.org/"}},
        {"ftp://a.org file://x javascript:alert(1)", {}},
        {"http:// alone, https:/", {}},
        {"mailto:. http://.. https:!", {}},  // only punctuation after the scheme
        {"two http://a.org and https://b.org", {"http://a.org", "https://b.org"}},
        // Letters that only fold to ASCII (long s, Kelvin sign) end an address and make no
        // scheme.
        {QString::fromUtf8("httpſ://a.org http://aſb.org mailto:\u212aim@x.org"), {"http://a"}},
    };
    for (const auto& [text, expected] : cases) {
        QStringList found;
        for (const LinkSpan& link : FindLinks(text)) {
            found << link.url;
            EXPECT_EQ(text.mid(link.start, link.length), link.url);
        }
        EXPECT_EQ(found, expected) << text.toStdString();
    }
}

}  // namespace
