// Start-up of the desktop client: from an application object to a shown main window with
// its controls, skin and pictures. The cold figure (first window of the process: fonts,
// resources and plugins load) is what a user waits for; the warm one is a window alone.
#include "CClientDlg.h"
#include "DialogBuilder.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const QString kPictures = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
const QString kSounds = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGmusic");

// Builds and shows a main window as start-up does and waits until it has painted.
void ShowMainWindow() {
    chat::CClientDlg dialog(kPictures, kSounds);
    dialog.SetBackground(136, chat::platform::SkinnedDialog::kCentred);
    dialog.Create();
    dialog.show();
    dialog.grab();  // a full paint of the window and its controls
    QCoreApplication::processEvents();
}

void BM_MainWindowShown(benchmark::State& state) {
    for (auto _ : state)
        ShowMainWindow();
}
BENCHMARK(BM_MainWindowShown)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QElapsedTimer cold;
    cold.start();
    QApplication app(argc, argv);
    chat::platform::InstallFontSubstitutes();
    ShowMainWindow();
    std::printf("cold start (application object to painted main window): %.1f ms\n",
                double(cold.nsecsElapsed()) / 1e6);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
