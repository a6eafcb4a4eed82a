// Every input the transcript fuzzer ever found, checked with the fuzzer's own properties.
#include "FuzzFindings.h"

namespace {

TEST(TranscriptFuzzFindings, HoldTheFuzzerProperties) {
    chat::testing::RunFuzzFindings("tests/fixtures/richtext/fuzz");
}

}  // namespace
