// Sanitizer settings built into every program and test of a CHAT_SANITIZE build, so that
// one behaves the same run directly, through CTest or as the child of a test. Settings
// given in ASAN_OPTIONS, UBSAN_OPTIONS or LSAN_OPTIONS still win over these.
//
// CHAT_SANITIZE_LEAKS is 0 for what shows widgets: Qt's platform plugins, fontconfig and
// the font caches keep allocations that they never free, which LeakSanitizer may report at
// exit depending on the machine's fonts, plugins and desktop.
//
// CHAT_SANITIZE_PROGRAM marks chat-cli, chat-server and chat-client. Tests start them
// as child processes and often ignore their error output, or how they exit, so with
// CHAT_SANITIZER_LOG set in the environment (./test sets it) a program writes its
// AddressSanitizer and leak reports to files named $CHAT_SANITIZER_LOG.<pid>, which ./test
// looks for afterwards. (GCC's UndefinedBehaviorSanitizer ignores a report path; it stops
// the program instead, which the test sees.)
//
// The runtime calls these functions while it starts, before main and before static
// constructors and before its shadow memory is set up: no allocation, no C++ library, and
// the file is compiled without instrumentation.
#include <cstddef>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if !defined(CHAT_SANITIZE_LEAKS) || !defined(CHAT_SANITIZE_PROGRAM)
#error "compile with CHAT_SANITIZE_LEAKS and CHAT_SANITIZE_PROGRAM set to 0 or 1"
#endif

#define CHAT_SANITIZER_EXPORT extern "C" __attribute__((visibility("default"), used))

namespace {

#if CHAT_SANITIZE_LEAKS
constexpr char kAsanOptions[] = "detect_leaks=1:check_initialization_order=1";
#else
constexpr char kAsanOptions[] = "detect_leaks=0:check_initialization_order=1";
#endif
constexpr char kUbsanOptions[] = "print_stacktrace=1:halt_on_error=1";

// The value of CHAT_SANITIZER_LOG, or null. The C library has not published the environment
// yet when the runtime asks for its options, so it is read from /proc with plain system calls.
const char* ReportPath() {
    if (!CHAT_SANITIZE_PROGRAM)
        return nullptr;
    static char environment[1 << 16];
    const long fd = syscall(SYS_openat, AT_FDCWD, "/proc/self/environ", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::size_t size = 0;
    for (long n; size + 1 < sizeof environment; size += std::size_t(n)) {
        n = syscall(SYS_read, fd, environment + size, sizeof environment - 1 - size);
        if (n <= 0)
            break;
    }
    syscall(SYS_close, fd);
    environment[size] = '\0';
    constexpr char kName[] = "CHAT_SANITIZER_LOG=";
    for (std::size_t at = 0; at < size;) {
        std::size_t i = 0;
        while (kName[i] && environment[at + i] == kName[i])
            ++i;
        if (!kName[i] && environment[at + i])
            return environment + at + i;
        while (at < size && environment[at])
            ++at;
        ++at;
    }
    return nullptr;
}

// base, then ":log_path=" and the report path when there is one.
template <std::size_t N> const char* WithReportPath(const char (&base)[N]) {
    static char options[N + 4096];
    std::size_t at = 0;
    for (const char* p = base; *p; ++p)
        options[at++] = *p;
    if (const char* path = ReportPath()) {
        for (const char* p = ":log_path="; *p; ++p)
            options[at++] = *p;
        for (const char* p = path; *p && at + 1 < sizeof options; ++p)
            options[at++] = *p;
    }
    options[at] = '\0';
    return options;
}

}  // namespace

CHAT_SANITIZER_EXPORT const char* __asan_default_options() {
    return WithReportPath(kAsanOptions);
}
CHAT_SANITIZER_EXPORT const char* __ubsan_default_options() {
    return kUbsanOptions;
}

#if CHAT_SANITIZE_LEAKS
// Leaks in libraries we do not build, never in our own code; each with its reason.
CHAT_SANITIZER_EXPORT const char* __lsan_default_suppressions() {
    return "";
}
#endif
