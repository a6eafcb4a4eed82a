// One arriving message in a talk window that already shows N messages: colour merge,
// append to the transcript and the display, pictures, and the scroll that brings the end
// into view (which counts the display's lines). Each iteration adds a message, so the
// transcript grows a little during the run. Run with bench/run conversation.
#include "CTalkDlg.h"
#include "MessageBodies.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <string>

using namespace chat;

namespace {

std::string Body(int i) {
    return bench::ColouredBody(i, " OBJET200410OBJECT<OBJECT>heart.gif</OBJECT>");
}

void BM_TalkWindowShowsOneMoreMessage(benchmark::State& state) {
    CTalkDlg window(nullptr);
    window.m_peer = "bob";
    ConversationContext context;
    context.pictureFolder = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
    window.SetContext(context);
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
