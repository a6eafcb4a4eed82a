#pragma once
// What a message file's bytes show, decided apart from the file system and the windows:
// the size cap, the cut at the first zero byte and the check that the text is an RTF
// document. The pictures in the text stay markers; the display turns them into pictures.

#include <cstdint>

#include <string>
#include <string_view>

namespace chat {

// The largest message file that is opened; bigger ones are refused with a message.
inline constexpr std::int64_t kMaxMessageFileBytes = 32 * 1024 * 1024;

struct MessageFileText {
    enum class Verdict { Shown, TooLarge, NotMessageFile };
    Verdict verdict = Verdict::NotMessageFile;
    std::string text;        // what is shown (Shown only): the bytes up to the first zero
    bool cutAtZero = false;  // the bytes hold a zero byte; the user is told the rest is not shown
};

// `bytes` is what was read of the file, at most `limit` + 1 bytes: more than `limit` of them
// means the file is too large.
MessageFileText ReadMessageFileBytes(std::string_view bytes,
                                     std::int64_t limit = kMaxMessageFileBytes);

}  // namespace chat
