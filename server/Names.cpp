#include "Names.h"

#include <algorithm>

namespace chat::server {

namespace {
bool IsControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}
}  // namespace

bool IsPlainText(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '<' || c == '>' || IsControl(c); });
}

bool IsValidName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameBytes && IsPlainText(name) &&
           name.find(';') == std::string_view::npos;
}

bool IsValidPassword(std::string_view password) {
    return !password.empty() && password.size() <= kMaxPasswordBytes &&
           password.find('\0') == std::string_view::npos;
}

}  // namespace chat::server
