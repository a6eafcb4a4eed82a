#pragma once
// Code page 950 bytes of UTF-8 source text, for writing Big5 test data readably.

#include "Big5.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace chat::testing {

// Every character of `utf8` must exist in code page 950; a test that breaks this stops
// with an exception rather than work on bytes it did not mean.
inline std::string B5(std::string_view utf8) {
    std::string out;
    if (!big5::FromUtf8(utf8, out))
        throw std::invalid_argument("not in code page 950: " + std::string(utf8));
    return out;
}

}  // namespace chat::testing
