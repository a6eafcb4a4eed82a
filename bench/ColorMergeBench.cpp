// The colour-table merge of the transcript against a hostile server: a message whose
// table holds N colours, merged into a transcript whose table already holds N others.
// Every incoming colour is looked up among the transcript's; the time must grow with N,
// not N squared. Run with bench/run colour.
#include "Transcript.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace chat;

namespace {

std::string BodyWithColours(int n, int first) {
    std::string table = "{\\colortbl ;";
    for (int i = first; i < first + n; ++i)
        table += "\\red" + std::to_string(i % 256) + "\\green" + std::to_string(i / 256 % 256) +
                 "\\blue" + std::to_string(i / 65536) + ";";
    return "{\\rtf1\\ansi\\ansicpg950\\deff0{\\fonttbl{\\f0\\fcharset136 x;}}\r\n" + table +
           "}\r\n\\viewkind4\\uc1\\pard\\f0\\fs18 \\cf" + std::to_string(n) +
           " text\r\n\\par }\r\n";
}

void BM_MergeManyColours(benchmark::State& state) {
    const int n = int(state.range(0));
    std::string transcript(kEmptyDocument);
    std::string first = BodyWithColours(n, 0);
    MergeColorTable(first, transcript);
    const std::string second = BodyWithColours(n, n);
    for (auto _ : state) {
        std::string document = transcript;
        std::string body = second;
        MergeColorTable(body, document);
        benchmark::DoNotOptimize(document.size());
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_MergeManyColours)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 14)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
