// How long the message viewer keeps the user waiting while it opens a large message file.
// A file of `--mib` MiB (default 32, just under the size limit of message files) in the
// shape the windows write (name lines, text, a picture in every message) is shown in a
// viewer; meanwhile another thread posts an event to the viewer's event queue every 10 ms,
// as the window system delivers input, and each event's delay is the time from its post to
// its handling. Reported: when the open returned, when the display first painted, and the
// longest and median delays while it loaded and was laid out.
//   build/bench/bench_file_open [--mib=N]
#include "CAutoRichEditCtrl.h"
#include "CShowDlg.h"
#include "ConversationDialog.h"
#include "PictureMarkers.h"

#include <QApplication>
#include <QEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace chat;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
    "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\n"
    "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 \n";
const std::string kEnd = "\\par }\n";

std::string File(std::size_t bytes) {
    const std::string message = "\\cf0 bob \xbb\xa1:\n\\par     \xa4\xa4\xa4\xe5 text " +
                                Marker("rose.gif") + " more text\r\n\\par ";
    std::string text = kHeader;
    while (text.size() + message.size() + kEnd.size() <= bytes)
        text += message;
    return text + kEnd;
}

// An event posted from the other thread, carrying its time of posting.
class Probe : public QEvent {
public:
    explicit Probe(Clock::time_point posted) : QEvent(Type(kType)), posted(posted) {}
    static constexpr int kType = QEvent::User + 17;
    Clock::time_point posted;
};

class Receiver : public QObject {
public:
    std::vector<double> delaysMs;
    double longestMs = 0;
    Clock::time_point longestAt{};  // when the longest delay ended
    bool event(QEvent* e) override {
        if (e->type() != Probe::kType)
            return QObject::event(e);
        const double delay =
            std::chrono::duration<double, std::milli>(Clock::now() - static_cast<Probe*>(e)->posted)
                .count();
        if (delay > longestMs) {
            longestMs = delay;
            longestAt = Clock::now();
        }
        delaysMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - static_cast<Probe*>(e)->posted)
                .count());
        return true;
    }
};

// Notes the display's first paint after the open started.
class PaintWatch : public QObject {
public:
    Clock::time_point firstPaint{};
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint && firstPaint == Clock::time_point{})
            firstPaint = Clock::now();
        return QObject::eventFilter(watched, e);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::size_t mib = 32;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--mib=", 6) == 0)
            mib = std::size_t(std::atoi(argv[i] + 6));
    const std::string text = File(mib * 1024 * 1024 - 16);

    CShowDlg viewer;
    ConversationContext context;
    context.pictureFolder = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
    viewer.SetContext(context);
    if (!viewer.Create())
        return 1;
    viewer.show();
    QCoreApplication::processEvents();
    Receiver receiver;
    PaintWatch paints;
    viewer.display()->viewport()->installEventFilter(&paints);

    std::atomic<bool> done{false};
    std::unique_ptr<QThread> prober(QThread::create([&] {
        while (!done) {
            QCoreApplication::postEvent(&receiver, new Probe(Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }));
    const Clock::time_point start = Clock::now();
    Clock::time_point returned{};
    QTimer::singleShot(0, &viewer, [&] {
        viewer.ShowFile(text);
        returned = Clock::now();
    });
    prober->start();
    // Until the whole file has been read and laid out to its end, then two seconds of what
    // follows.
    while (returned == Clock::time_point{} || viewer.display()->Loading())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const Clock::time_point whole = Clock::now();
    const QTextDocument* document = viewer.display()->document();
    const Clock::time_point ceiling = Clock::now() + std::chrono::minutes(5);
    while (document->lastBlock().layout()->lineCount() == 0 && Clock::now() < ceiling)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const Clock::time_point laidOut = Clock::now();
    const Clock::time_point settle = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < settle)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    done = true;
    prober->wait();
    QCoreApplication::processEvents();

    auto sinceStart = [&](Clock::time_point t) {
        return t == Clock::time_point{} ? -1.0 : std::chrono::duration<double>(t - start).count();
    };
    std::vector<double> delays = receiver.delaysMs;
    std::sort(delays.begin(), delays.end());
    std::printf(
        "| file | open returned | first paint | all read | laid out | events | median delay | "
        "longest delay |\n|---|---|---|---|---|---|---|---|\n");
    std::printf("| %zu MiB | %.2f s | %.2f s | %.2f s | %.2f s | %zu | %.1f ms | %.1f ms |\n", mib,
                sinceStart(returned), sinceStart(paints.firstPaint), sinceStart(whole),
                sinceStart(laidOut), delays.size(),
                delays.empty() ? 0.0 : delays[delays.size() / 2],
                delays.empty() ? 0.0 : delays.back());
    std::printf("the longest delay ended %.2f s after the start\n", sinceStart(receiver.longestAt));
    return 0;
}
