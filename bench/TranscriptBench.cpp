// 10,000 messages shown one by one in a transcript display, as a conversation window shows
// them: colour merge, append, pictures, scroll to the end. Every tenth message carries a
// picture; every message has a colour. The cost of the 100th and of the 10,000th message
// tells whether showing a message stays flat as the transcript grows; the same messages
// shown by reloading the whole transcript each time (the naive way) are measured beside it.
//   build-bench/bench/bench_transcript [--messages=N] [--naive-messages=N] [--paint-each]
//                                      [--posted-each]
#include "CAutoRichEditCtrl.h"
#include "PictureMarkers.h"
#include "ResidentMemory.h"
#include "Transcript.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

using namespace chat;

namespace {

const QString kPictures = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
// Whether the display repaints after every message (messages arriving one at a time) or
// only when the event loop next runs (a burst).
bool g_paintEach = false;
// Whether the events the display posts to itself (the scroll bars' range changes) are
// handled after every message, as the client's event loop does between its slices; without
// it they pile up until the end of the run.
bool g_postedEach = false;

std::string Body(int i) {
    static const char* kColours[] = {"\\red255\\green0\\blue0", "\\red0\\green0\\blue255",
                                     "\\red0\\green128\\blue0"};
    std::string body =
        "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
        "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n{\\colortbl ;";
    body += kColours[i % 3];
    body += ";}\r\n\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 \\cf1 message " + std::to_string(i) +
            " \\'a7\\'41\\'a6\\'6e\\cf0  an ordinary line of chat";
    if (i % 10 == 0)
        body += " " + Marker(std::string(kPictureNames[std::size_t(i / 10) % 15]));
    body += "\r\n\\par }\r\n";
    return body;
}

// CPU time of this thread: other programs on the machine do not count.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

using chat::bench::RssKiB;

struct Run {
    std::vector<double> msPerMessage;  // each message's cost
    double totalMs = 0;
    long rssGrowthKiB = 0;
};

// `incremental` shows each message as the windows do; otherwise each message reloads the
// whole transcript into the display, pictures and all.
Run Show(int messages, bool incremental) {
    CAutoRichEditCtrl display;
    display.resize(400, 300);
    display.show();
    display.SetPictureFolder(kPictures);
    std::string transcript(kEmptyDocument);  // the naive way keeps its own
    Run run;
    const long rssBefore = RssKiB();
    QElapsedTimer total;
    total.start();
    for (int i = 1; i <= messages; ++i) {
        const double start = CpuMs();
        const std::string header = NameLine("user" + std::to_string(i % 7), {i == 1, true});
        if (incremental) {
            display.DisplayMessage(header, Body(i));
        } else {
            // The transcript grows, then the display reloads all of it, pictures and all.
            std::string body = Body(i);
            MergeColorTable(body, transcript);
            AppendMessage(header, body, transcript);
            display.ShowDocument(transcript);
        }
        display.ScrollToLinesFromEnd(12);
        if (g_paintEach)
            QCoreApplication::processEvents();
        else if (g_postedEach)
            QCoreApplication::sendPostedEvents();
        run.msPerMessage.push_back(CpuMs() - start);
    }
    QCoreApplication::processEvents();
    run.totalMs = double(total.nsecsElapsed()) / 1e6;
    run.rssGrowthKiB = RssKiB() - rssBefore;
    return run;
}

// The median cost of the 101 messages ending at `at` (one slow message does not decide).
double Around(const Run& run, int at) {
    const int to = std::min(int(run.msPerMessage.size()), at);
    const int from = std::max(1, to - 100);
    std::vector<double> costs(run.msPerMessage.begin() + (from - 1), run.msPerMessage.begin() + to);
    std::nth_element(costs.begin(), costs.begin() + long(costs.size() / 2), costs.end());
    return costs[costs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int messages = 10000;
    int naiveMessages = 500;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--messages=", 11) == 0)
            messages = std::atoi(argv[i] + 11);
        if (std::strncmp(argv[i], "--naive-messages=", 17) == 0)
            naiveMessages = std::atoi(argv[i] + 17);
        if (std::strcmp(argv[i], "--paint-each") == 0)
            g_paintEach = true;
        if (std::strcmp(argv[i], "--posted-each") == 0)
            g_postedEach = true;
    }

    const Run grow = Show(messages, true);
    std::printf(
        "incremental: %d messages in %.0f ms; CPU per message at 100: %.3f ms, at %d: %.3f ms "
        "(ratio %.2f); memory %.1f KiB per message\n",
        messages, grow.totalMs, Around(grow, 100), messages, Around(grow, messages),
        Around(grow, messages) / Around(grow, 100), double(grow.rssGrowthKiB) / messages);

    const Run naive = Show(naiveMessages, false);
    std::printf(
        "full reload: %d messages in %.0f ms; CPU per message at 100: %.3f ms, at %d: %.3f ms "
        "(ratio %.2f); memory %.1f KiB per message\n",
        naiveMessages, naive.totalMs, Around(naive, 100), naiveMessages,
        Around(naive, naiveMessages), Around(naive, naiveMessages) / Around(naive, 100),
        double(naive.rssGrowthKiB) / naiveMessages);
    return 0;
}
