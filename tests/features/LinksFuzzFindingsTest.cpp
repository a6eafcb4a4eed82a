// Every input the address-scan fuzzer ever found, checked with the fuzzer's own properties.
#include "FuzzFindings.h"

namespace {

TEST(LinksFuzzFindings, HoldTheFuzzerProperties) {
    chat::testing::RunFuzzFindings("tests/fixtures/richtext/links-fuzz");
}

}  // namespace
