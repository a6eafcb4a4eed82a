#pragma once
// Whether this test runs in the sanitizer build. The programs the tests start come from the
// same build, so this also tells whether they are sanitized.
//
// AddressSanitizer keeps freed memory in quarantine and adds shadow memory and red zones,
// so peak resident memory says nothing about our own bounds there: memory bounds are
// checked in the normal build only, and the sanitizer build checks everything else.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CHAT_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define CHAT_TEST_SANITIZED 1
#endif
#endif

namespace chat::testing {
#ifdef CHAT_TEST_SANITIZED
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
}  // namespace chat::testing
