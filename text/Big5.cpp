#include "Big5.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <vector>

namespace chat::big5 {

namespace {
// ICU's name for code page 950 (Big5 with Microsoft's extensions).
constexpr const char* kCodec = "windows-950";

// Opening the ICU converter costs far more than decoding one message: each thread keeps one
// decoder and resets it for every conversion. (Encoders are made afresh: they are used only
// for what the user sends, and a reset ICU encoder can report a failed character one call
// late.)
QStringDecoder& Decoder() {
    thread_local QStringDecoder decoder(kCodec);
    decoder.resetState();
    return decoder;
}

// Through the codec, whatever the bytes.
QString DecodeWithCodec(std::string_view bytes) {
    QStringDecoder& decoder = Decoder();
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    // The decoder keeps a lead byte at the end for a trail byte that never comes, and
    // would drop it. A zero byte cannot be a trail byte: it turns such a cut character
    // into U+FFFD, and is taken off again.
    text += decoder.decode(QByteArrayView("", 1));
    text.chop(1);
    return text;
}

// Every two-byte character of code page 950, read from the codec once: chat text is ASCII
// and such characters, and converting it by table costs a small part of a call into the
// codec. Anything else (a byte that is no character, a cut character) sends the whole text
// through the codec, so that the result is always exactly the codec's.
class PairTable {
public:
    static constexpr unsigned kFirstLead = 0x81, kLastLead = 0xfe;
    static constexpr unsigned kFirstTrail = 0x40, kLastTrail = 0xfe;
    static constexpr unsigned kTrails = kLastTrail - kFirstTrail + 1;

    PairTable() {
        // All pairs in one run of the codec, each followed by a zero byte, which no
        // character takes as its trail: between two U+0000 stands what the pair became.
        QByteArray all;
        all.reserve(qsizetype{kLastLead - kFirstLead + 1} * qsizetype{kTrails} * 3);
        for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead)
            for (unsigned trail = kFirstTrail; trail <= kLastTrail; ++trail) {
                all.append(char(lead));
                all.append(char(trail));
                all.append('\0');
            }
        QStringDecoder decoder(kCodec);
        const QString text = decoder.decode(all);
        std::vector<char16_t> units;
        units.reserve(m_units.size());
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].unicode() != 0)
                continue;
            const char16_t unit = i - start == 1 ? text[start].unicode() : 0;
            // Only a pair that became one character of its own counts.
            units.push_back(unit == 0xfffd || QChar::isSurrogate(unit) ? 0 : unit);
            start = i + 1;
        }
        // Should the codec ever not keep to one result per pair, the table stays empty and
        // everything goes through the codec.
        if (units.size() == m_units.size())
            std::copy(units.begin(), units.end(), m_units.begin());
    }

    // The character of the pair at `bytes[i]`, 0 when there is none.
    char16_t At(std::string_view bytes, std::size_t i) const {
        if (i + 1 >= bytes.size())
            return 0;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        if (lead < kFirstLead || lead > kLastLead || trail < kFirstTrail || trail > kLastTrail)
            return 0;
        return m_units[(lead - kFirstLead) * kTrails + (trail - kFirstTrail)];
    }

private:
    std::array<char16_t, (kLastLead - kFirstLead + 1) * kTrails> m_units{};
};

const PairTable& Pairs() {
    static const PairTable table;
    return table;
}

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

}  // namespace

QString ToQString(std::string_view bytes) {
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    std::size_t length = 0;
    const PairTable& pairs = Pairs();
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out[length++] = c;
            ++i;
        } else if (const char16_t unit = pairs.At(bytes, i)) {
            out[length++] = unit;
            i += 2;
        } else {
            return DecodeWithCodec(bytes);
        }
    }
    text.truncate(qsizetype(length));
    return text;
}

bool FromQString(const QString& text, std::string& out) {
    QStringEncoder encoder(kCodec);
    const QByteArray bytes = encoder.encode(text);
    out.assign(bytes.constData(), std::size_t(bytes.size()));
    return !encoder.hasError();
}

bool EncodeChar(char32_t codePoint, std::string& out) {
    const QString one = QString::fromUcs4(&codePoint, 1);
    QStringEncoder encoder(kCodec);
    const QByteArray bytes = encoder.encode(one);
    if (encoder.hasError() || bytes.isEmpty())
        return false;
    out.append(bytes.constData(), std::size_t(bytes.size()));
    return true;
}

std::string ToUtf8(std::string_view bytes) {
    // ASCII is the same in both (names and many chat lines are nothing else).
    if (IsAscii(bytes))
        return std::string(bytes);
    // A byte of ASCII is one byte of UTF-8, a two-byte character at most three.
    std::string utf8(bytes.size() * 3 / 2 + 1, '\0');
    char* out = utf8.data();
    const PairTable& pairs = Pairs();
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            *out++ = char(c);
            ++i;
        } else if (const char16_t unit = pairs.At(bytes, i)) {
            if (unit < 0x800) {
                *out++ = char(0xc0 | (unit >> 6));
            } else {
                *out++ = char(0xe0 | (unit >> 12));
                *out++ = char(0x80 | ((unit >> 6) & 0x3f));
            }
            *out++ = char(0x80 | (unit & 0x3f));
            i += 2;
        } else {
            const QByteArray all = DecodeWithCodec(bytes).toUtf8();
            return std::string(all.constData(), std::size_t(all.size()));
        }
    }
    utf8.resize(std::size_t(out - utf8.data()));
    return utf8;
}

bool FromUtf8(std::string_view utf8, std::string& out) {
    return FromQString(QString::fromUtf8(utf8.data(), qsizetype(utf8.size())), out);
}

}  // namespace chat::big5
