// One arriving message in a talk window that already shows N messages: colour merge,
// append to the transcript and the display, pictures, and the scroll that brings the end
// into view (which counts the display's lines). Each iteration adds a message, so the
// transcript grows a little during the run. Run with bench/run conversation.
#include "CTalkDlg.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>

using namespace chat;

namespace {

std::string Body(int i) {
    return "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
           "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n"
           "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\r\n"
           "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 message " +
           std::to_string(i) +
           " \\cf1\\b\\'a4\\'a4\\'a4\\'e5\\cf2\\b0  text OBJET200410OBJECT<OBJECT>heart.gif"
           "</OBJECT>\\cf0\r\n\\par }\r\n";
}

void BM_TalkWindowShowsOneMoreMessage(benchmark::State& state) {
    CTalkDlg window(nullptr);
    window.m_peer = "bob";
    window.SetContext({QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic"), nullptr});
    window.Create();
    window.show();
    int i = 0;
    for (; i < state.range(0); ++i)
        window.ShowIncomingMessage("bob", Body(i));
    state.counters["lines before"] = window.display()->LineCount();
    for (auto _ : state)
        window.ShowIncomingMessage("bob", Body(i++));
}
BENCHMARK(BM_TalkWindowShowsOneMoreMessage)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
