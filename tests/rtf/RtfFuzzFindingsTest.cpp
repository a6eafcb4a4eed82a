// Every input the RTF fuzzer ever found is kept in tests/fixtures/rtf/fuzz and checked here
// with the fuzzer's own properties (a broken property stops the test with a trap).
#include "RtfTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(RtfFuzzFindings, HoldTheFuzzerProperties) {
    const std::filesystem::path dir =
        std::filesystem::path(CHAT_SOURCE_DIR) / "tests/fixtures/rtf/fuzz";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string data = chat::rtf::test::ReadFile(entry.path().string());
        std::cerr << "checking " << entry.path().filename() << std::endl;
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        ++files;
    }
    EXPECT_GT(files, 0);
}

}  // namespace
