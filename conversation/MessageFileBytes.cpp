#include "MessageFileBytes.h"

namespace chat {

namespace {
// Every message file is an RTF document; anything else would show as garbage or nothing.
constexpr std::string_view kRtfStart = "{\\rtf";
}  // namespace

MessageFileText ReadMessageFileBytes(std::string_view bytes, std::int64_t limit) {
    MessageFileText result;
    if (std::int64_t(bytes.size()) > limit) {
        result.verdict = MessageFileText::Verdict::TooLarge;
        return result;
    }
    // The text ends at the first zero byte.
    const std::size_t zero = bytes.find('\0');
    const std::string_view text = bytes.substr(0, zero);
    if (!text.starts_with(kRtfStart)) {
        result.verdict = MessageFileText::Verdict::NotMessageFile;
        return result;
    }
    result.verdict = MessageFileText::Verdict::Shown;
    result.text = std::string(text);
    result.cutAtZero = zero != std::string_view::npos;
    return result;
}

}  // namespace chat
