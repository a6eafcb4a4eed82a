#pragma once
// Runs a fuzz target's entry point on every input its fuzzer ever found, kept in a fixture
// folder. The target checks its own properties and traps when one breaks, so a finding that
// comes back stops the test there.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace chat::testing {

// `folder` is relative to the source tree, e.g. "tests/fixtures/richtext/fuzz".
inline void RunFuzzFindings(const std::string& folder) {
    const std::filesystem::path dir = std::filesystem::path(CHAT_SOURCE_DIR) / folder;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), {});
        std::cerr << "checking " << entry.path().filename() << std::endl;
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace chat::testing
