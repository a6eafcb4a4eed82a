// The seed inputs of the server fuzzer, checked with the fuzzer's own properties: among
// them requests shaped to forge a room, body or sender.
#include "FuzzFindings.h"

namespace {

TEST(ServerFuzzSeeds, HoldTheFuzzerProperties) {
    chat::testing::RunFuzzFindings("fuzz/corpus/fuzz_server_requests");
}

}  // namespace
