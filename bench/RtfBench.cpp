// Reading and writing a 1 MB transcript in the shape the conversation windows build: name
// lines with raw Big5 names, message pieces with colours, bold, Big5 text as \'hh escapes
// and picture markers. Goals: LoadRtf of the control under 40 ms, ReadRtf under 25 ms.
#include "RichEditControl.h"
#include "RtfReader.h"
#include "RtfWriter.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>

using namespace chat;

namespace {

// `formatted`: every message has a colour run, a bold word and Big5 text (the worst case for
// the control, one format switch every few words); otherwise plain one-line messages.
std::string Transcript(std::size_t bytes, bool formatted = true) {
    const std::string say = " \xbb\xa1:";                         // " 說:"
    const std::string names[] = {"\xb3\x5c\xa5\x5c\xbb\x5c",      // 許功蓋
                                 "\xa4\x70\xa9\xfa", "guest42"};  // 小明
    // The colour table has an empty entry 0 followed by three colours, so the `\cf1` to `\cf3`
    // switches below always name an entry that exists.
    std::string doc = std::string(rtf::kHeaderLine) +
                      "\n{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;"
                      "\\red0\\green128\\blue0;} \n" +
                      std::string(rtf::kTextStart) + "\n";
    // Messages are added until the text reaches `bytes`, so the result is at least that long and
    // overshoots by up to one message plus the closing group. Names cycle through the three
    // entries by `i % 3`.
    for (int i = 0; doc.size() < bytes; ++i) {
        // Only the first message opens without `\par`; every later one first ends the previous
        // paragraph.
        doc += (i == 0 ? "\\cf0 " : "\\par\\cf0 ") + names[i % 3] + say + "\n\\par     \n";
        // Plain messages get a name line and one line of text, with no colour switch, bold,
        // picture or second line.
        if (!formatted) {
            doc += "\n" + std::string(rtf::kTextStart) + "message " + std::to_string(i) +
                   " is plain text, as most chat lines are \'a4\'a4\'a4\'e5\r";
            continue;
        }
        // The colour index cycles 1, 2, 3; message 4, for example, gets `\cf2`.
        doc += "\n" + std::string(rtf::kTextStart) + "message " + std::to_string(i) + " \\cf" +
               std::to_string(i % 3 + 1) +
               " \\'a4\\'a4\\'a4\\'e5\\'a6\\'72 colour\\cf0  and \\b bold\\b0  text";
        // Pictures go in every fourth message and second lines in every fifth, so messages 0, 20,
        // 40 and so on get both.
        if (i % 4 == 0)
            doc += " OBJET200410OBJECT<OBJECT>regular_smile.gif</OBJECT>";
        if (i % 5 == 0)
            doc += "\r\n\\par second line \\'b7\\'73\\'b2\\'d3";
        doc += "\r";
    }
    // This closes the last paragraph and the outer group that the header opened.
    return doc + "\\par }\n";
}

// The static is built on the first call and reused by every later benchmark. A benchmark run alone
// pays for building it in its first iteration.
const std::string& OneMegabyte() {
    static const std::string text = Transcript(1 << 20);
    return text;
}

const std::string& OneMegabytePlain() {
    static const std::string text = Transcript(1 << 20, false);
    return text;
}

// Big5 text is counted in bytes, and every other callback is counted once each. No document is
// built, so the figure is the reader's own cost.
class CountingSink : public rtf::RtfSink {
public:
    void Text(std::string_view big5, const rtf::CharFormat&) override { bytes += big5.size(); }
    void Unicode(char32_t, const rtf::CharFormat&) override { ++other; }
    void Picture(std::string_view, const rtf::CharFormat&) override { ++other; }
    void Tab(const rtf::CharFormat&) override { ++other; }
    void LineBreak(const rtf::CharFormat&) override { ++other; }
    void ParagraphBreak() override { ++other; }
    std::size_t bytes = 0, other = 0;
};

// A fresh sink and reader are made each iteration. `Finish` after `Feed` lets the reader flush
// whatever the last chunk left pending.
void BM_ReaderAlone(benchmark::State& state) {
    const std::string& text = OneMegabyte();
    for (auto _ : state) {
        CountingSink sink;
        rtf::RtfReader reader(sink);
        reader.Feed(text);
        reader.Finish();
        benchmark::DoNotOptimize(sink.bytes);
    }
    // Throughput is input bytes per second: iterations times the size of the RTF read.
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_ReaderAlone)->Unit(benchmark::kMillisecond);

// `ReadRtf` also builds the document, so the difference from the reader-alone figure is the cost
// of that building.
void BM_ReaderToDocument(benchmark::State& state) {
    const std::string& text = OneMegabyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(rtf::ReadRtf(text));
    state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}
BENCHMARK(BM_ReaderToDocument)->Unit(benchmark::kMillisecond);

void BM_WriterAlone(benchmark::State& state) {
    // The document is read once, outside the timed loop. Throughput is measured on the written
    // size, taken from the last iteration.
    const rtf::Document document = rtf::ReadRtf(OneMegabyte());
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string out = rtf::WriteRtf(document);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * size));
}
BENCHMARK(BM_WriterAlone)->Unit(benchmark::kMillisecond);

void BM_ControlLoadRtf(benchmark::State& state) {
    RichEditControl control;
    // The control is sized and shown so loading happens in a visible widget with a real viewport
    // width. Each iteration reloads the same text into the same control.
    control.resize(480, 320);
    control.show();
    for (auto _ : state) {
        control.LoadRtf(OneMegabyte());
        benchmark::DoNotOptimize(control.document()->blockCount());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * OneMegabyte().size()));
}
BENCHMARK(BM_ControlLoadRtf)->Unit(benchmark::kMillisecond);

// This is the same load with the unformatted transcript, for comparison with the one format switch
// every few words above.
void BM_ControlLoadRtfPlainMessages(benchmark::State& state) {
    RichEditControl control;
    control.resize(480, 320);
    control.show();
    for (auto _ : state) {
        control.LoadRtf(OneMegabytePlain());
        benchmark::DoNotOptimize(control.document()->blockCount());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * OneMegabytePlain().size()));
}
BENCHMARK(BM_ControlLoadRtfPlainMessages)->Unit(benchmark::kMillisecond);

// Loading plus laying out every line (what a scroll to the end costs at once).
void BM_ControlLoadAndLayOut(benchmark::State& state) {
    RichEditControl control;
    control.resize(480, 320);
    control.show();
    for (auto _ : state) {
        control.LoadRtf(OneMegabyte());
        benchmark::DoNotOptimize(control.LineCount());
    }
}
BENCHMARK(BM_ControlLoadAndLayOut)->Unit(benchmark::kMillisecond);

// The control is loaded once and never shown. Only writing its content back out as RTF is timed.
void BM_ControlReadRtf(benchmark::State& state) {
    RichEditControl control;
    control.LoadRtf(OneMegabyte());
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string out = control.ReadRtf();
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * size));
}
BENCHMARK(BM_ControlReadRtf)->Unit(benchmark::kMillisecond);

// One more message appended to a display that already holds the 1 MB transcript.
void BM_ControlAppendMessage(benchmark::State& state) {
    RichEditControl control;
    control.resize(480, 320);
    control.show();
    control.BeginRtf();
    const std::string& text = OneMegabyte();
    // The seven characters dropped are `\par }` and its newline. This leaves the transcript's last
    // paragraph and group open, so appended messages continue it.
    control.AppendRtf(std::string_view(text).substr(0, text.size() - 7));  // stop before "\par }"
    control.EndRtf();
    // Laying out the whole loaded transcript here keeps that cost out of the first timed
    // iteration.
    control.LineCount();
    // The message starts with `\par` to end the open paragraph, then follows the same
    // name-line-then-text shape that `Transcript` writes.
    const std::string message = "\\par\\cf0 guest \xbb\xa1:\n\\par     \n\n" +
                                std::string(rtf::kTextStart) +
                                "one more \\cf1 line\\cf0  \\'a4\\'a4\r";
    // Every iteration appends, so the display grows by one message per iteration while it is
    // timed.
    for (auto _ : state) {
        control.AppendRtf(message);
        benchmark::DoNotOptimize(control.LineCount());
    }
}
BENCHMARK(BM_ControlAppendMessage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used only when none is set, so the benchmarks run without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application object must exist before any widget is made.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
