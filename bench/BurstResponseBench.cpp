// How long the desktop client keeps the user waiting while a burst of room messages is
// shown. A server on a thread of its own sends N room messages in one write to a logged-in
// main window with the room's window open; meanwhile another thread plays the user, who
// presses Enter in the broadcast field every 200 ms. Each press is posted to the window's
// event queue as the window system would deliver it; its delay is the time from the press
// to the broadcast request arriving at the server. The burst ends with a broadcast from the
// server, which is shown after the last room message.
//
//   bench/run burst                      N = 2,000 and 100,000, as the client is built
//   build-bench/bench/bench_burst_response --compare
//                                        also with the burst handled in one piece, without
//                                        the event loop's turns between slices
//   build-bench/bench/bench_burst_response --pace[=N] [--rounds=R]
//                                        the main thread's CPU time per shown message of
//                                        the whole client around the 100th message and
//                                        around the 10,000th (and later ones up to N), the
//                                        messages coming one at a time 1.5 ms apart; the
//                                        median of R runs (default 5)
//   build-bench/bench/bench_burst_response --memory[=N]
//                                        the resident growth per shown message of the whole
//                                        client (conversation logs written, as installed)
//                                        after a burst of N (default 10,000 and 100,000)
#include "CAutoRichEditCtrl.h"
#include "CChatDlg.h"
#include "CClientDlg.h"
#include "MessageBodies.h"
#include "ResidentMemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace chat;
using Clock = std::chrono::steady_clock;

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// The server: greets, accepts the login, waits for the room to be created, then sends the
// burst in one write while it notes when each broadcast request arrives.
class BurstServer {
public:
    // `pause`: with it, the messages go one at a time with that pause after each, as a
    // conversation brings them, instead of in one write.
    explicit BurstServer(int messages, std::chrono::microseconds pause = {}) : m_pause(pause) {
        // Made before the client starts, so that it is not part of what the client grows by.
        for (int i = 0; i < messages; ++i) {
            m_burst += "<FORWARD><CHAT>lobby</CHAT><MSG>" + bench::ColouredBody(i) +
                       "</MSG><USER>bob</USER></FORWARD>";
            m_ends.push_back(m_burst.size());
        }
        m_burst += "<BROADCAST><MAN>Server</MAN><MSG>end of burst</MSG></BROADCAST>";
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~BurstServer() {
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }
    std::vector<Clock::time_point> Arrivals() {
        const std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

private:
    void Run() {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        WriteAll(fd, "<STATUS>Socket Accept. Login Please.</STATUS>");
        std::string received;
        const auto readUntil = [&](const std::string& what) {
            char buffer[65536];
            while (received.find(what) == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return false;
                received.append(buffer, std::size_t(n));
            }
            return true;
        };
        readUntil("</PASS>");
        WriteAll(fd, "<STATUS>Login Succeed.</STATUS>");
        readUntil("</CREAKCHATROOM>");
        received.clear();

        std::thread writer([&] {
            if (m_pause.count() == 0) {
                WriteAll(fd, m_burst);
                return;
            }
            std::size_t start = 0;
            for (const std::size_t end : m_ends) {
                WriteAll(fd, m_burst.substr(start, end - start));
                start = end;
                std::this_thread::sleep_for(m_pause);
            }
            WriteAll(fd, m_burst.substr(start));
        });

        // Broadcast requests until the client logs out.
        char buffer[65536];
        while (true) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            const Clock::time_point now = Clock::now();
            received.append(buffer, std::size_t(n));
            std::size_t at;
            while ((at = received.find("</BROADCAST>")) != std::string::npos) {
                received.erase(0, at + 12);
                const std::lock_guard lock(m_mutex);
                m_arrivals.push_back(now);
            }
            if (received.find("<LOGOUT>") != std::string::npos)
                break;
        }
        writer.join();
        ::close(fd);
    }

    std::string m_burst;
    std::vector<std::size_t> m_ends;  // where each message ends in the burst
    std::chrono::microseconds m_pause;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_arrivals;
};

struct Result {
    int presses = 0;
    double medianMs = 0, maxMs = 0, burstSeconds = 0;
};

bool WaitFor(const std::function<bool()>& done, int seconds) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    // Sleeps between events instead of polling, which would count as the client's CPU time;
    // the timer wakes it for what comes from other threads without an event.
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

Result Measure(int messages, bool sliced) {
    BurstServer server(messages);
    CClientDlg dialog(QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic"),
                      QStringLiteral("/nonexistent"));
    dialog.session().SetLogin({.port = server.port()});
    if (!sliced)
        dialog.session().connection().SetSliceLimits({1 << 30, 0});
    dialog.Create();
    dialog.show();
    dialog.OnLogin();
    WaitFor([&] { return dialog.session().loggedIn(); }, 30);
    dialog.SetControlTextBytes(CClientDlg::kRoomName, "lobby");
    dialog.OnNewRoom();
    auto* field = dialog.Item<QLineEdit>(CClientDlg::kBroadcastText);
    auto* log = dialog.Item<QPlainTextEdit>(CClientDlg::kBroadcastLog);
    field->setFocus();

    // The user, on a thread of his own: Enter in the broadcast field every 200 ms until the
    // burst has been shown.
    std::atomic<bool> shown{false};
    std::mutex pressesMutex;
    std::vector<Clock::time_point> presses;
    const Clock::time_point start = Clock::now();
    // A key event needs the keyboard's device object, made here and not on that thread.
    QInputDevice::primaryKeyboard();
    // A QThread, so that posting from it needs no adopted thread object.
    std::unique_ptr<QThread> user(QThread::create([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (!shown) {
            {
                const std::lock_guard lock(pressesMutex);
                presses.push_back(Clock::now());
            }
            QCoreApplication::postEvent(
                field, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }));
    user->start();
    WaitFor([&] { return log->toPlainText().contains("end of burst"); }, 3600);
    const double burstSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    shown = true;
    user->wait();
    // Every press is answered before the logout.
    WaitFor([&] { return server.Arrivals().size() >= presses.size(); }, 60);
    dialog.OnExit();

    const std::vector<Clock::time_point> arrivals = server.Arrivals();
    std::vector<double> delays;
    for (std::size_t i = 0; i < presses.size() && i < arrivals.size(); ++i)
        delays.push_back(
            std::chrono::duration<double, std::milli>(arrivals[i] - presses[i]).count());
    std::sort(delays.begin(), delays.end());
    Result result;
    result.presses = int(delays.size());
    result.burstSeconds = burstSeconds;
    if (!delays.empty()) {
        result.medianMs = delays[delays.size() / 2];
        result.maxMs = delays.back();
    }
    return result;
}

using chat::bench::RssKiB;

struct Memory {
    double kibPerMessage = 0;
    long totalKiB = 0;
    bool scrollsBack = false;
    bool transcriptWhole = false;
};

// CPU time of the calling thread.
double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The main thread's CPU time each time the room's display gained paragraphs, to tell what
// a shown message costs at any point of the burst.
struct Pace {
    std::vector<std::pair<int, double>> samples;  // paragraphs, thread CPU seconds

    // Milliseconds per message over the `span` messages around message `at`.
    double MsPerMessageAround(int at, int span, int messages) const {
        if (samples.empty())
            return 0;
        const double perMessage = double(samples.back().first) / messages;  // paragraphs
        const auto cpuAt = [&](int message) {
            const int paragraphs = int(message * perMessage);
            const auto it = std::lower_bound(
                samples.begin(), samples.end(), paragraphs,
                [](const std::pair<int, double>& s, int value) { return s.first < value; });
            return it == samples.end() ? samples.back().second : it->second;
        };
        const int from = std::max(0, at - span / 2), to = std::min(messages, at + span / 2);
        return (cpuAt(to) - cpuAt(from)) * 1000 / (to - from);
    }
};

// The whole client after a burst of `messages`: what its resident set grew by from the
// opened room to the shown burst, with the conversation log written as the installed
// program writes it. Then the display is scrolled to its top (the first message must be
// there) and the transcript must hold the first and the last message. With `pace`, the
// CPU time of the showing instead (what it records would add to the memory).
Memory MeasureMemory(int messages, Pace* pace = nullptr) {
    // Paced, one message at a time: each is shown in a turn of the event loop of its own, so
    // that the cost of the 100th is that of one message, not a hundredth of a slice.
    BurstServer server(messages,
                       pace ? std::chrono::microseconds(1500) : std::chrono::microseconds(0));
    QTemporaryDir logs;
    CClientDlg dialog(QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic"),
                      QStringLiteral("/nonexistent"));
    dialog.SetLogFolder(logs.path());
    dialog.session().SetLogin({.port = server.port()});
    dialog.Create();
    dialog.show();
    dialog.OnLogin();
    WaitFor([&] { return dialog.session().loggedIn(); }, 30);
    dialog.SetControlTextBytes(CClientDlg::kRoomName, "lobby");
    dialog.OnNewRoom();
    auto* log = dialog.Item<QPlainTextEdit>(CClientDlg::kBroadcastLog);
    CChatDlg* room = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<CChatDlg*>(widget))
            room = found;
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    if (pace && room && room->display()) {
        pace->samples.reserve(std::size_t(messages) * 4);
        QObject::connect(room->display()->document(), &QTextDocument::blockCountChanged,
                         [pace](int blocks) {
                             if (pace->samples.empty() || blocks > pace->samples.back().first)
                                 pace->samples.emplace_back(blocks, ThreadCpuSeconds());
                         });
    }
    const long before = RssKiB();
    WaitFor([&] { return log->toPlainText().contains("end of burst"); }, 3600);
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    Memory memory;
    memory.totalKiB = RssKiB() - before;
    memory.kibPerMessage = double(memory.totalKiB) / messages;
    if (room && room->display()) {
        CAutoRichEditCtrl& display = *room->display();
        display.verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        const QTextBlock top = display.cursorForPosition(QPoint(0, 0)).block();
        memory.scrollsBack = top.text().contains(QStringLiteral("message 0 ")) ||
                             top.next().text().contains(QStringLiteral("message 0 "));
        const std::string& transcript = display.transcript();
        memory.transcriptWhole =
            transcript.find("message 0 ") != std::string::npos &&
            transcript.find("message " + std::to_string(messages - 1) + " ") != std::string::npos;
    }
    dialog.OnExit();
    return memory;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool compare = argc > 1 && std::string(argv[1]) == "--compare";
    if (argc > 1 && std::strncmp(argv[1], "--pace", 6) == 0) {
        const int messages = argv[1][6] == '=' ? std::atoi(argv[1] + 7) : 10100;
        // A point's figure is the mean over 100 messages, a fraction of a second: a busy
        // neighbour on the machine moves it by a third now and then. So the burst runs
        // several times, a fresh client each time, and each point shows the median.
        int rounds = 5;
        if (argc > 2 && std::strncmp(argv[2], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[2] + 9));
        std::vector<int> points;
        for (const int at : {100, 1000, 10000, 30000, 100000})
            if (at + 50 <= messages)
                points.push_back(at);
        std::vector<std::vector<double>> ms(points.size()), ratio(points.size());
        for (int round = 0; round < rounds; ++round) {
            Pace pace;
            MeasureMemory(messages, &pace);
            const double first = pace.MsPerMessageAround(100, 100, messages);
            for (std::size_t i = 0; i < points.size(); ++i) {
                const double at = pace.MsPerMessageAround(points[i], 100, messages);
                ms[i].push_back(at);
                ratio[i].push_back(first > 0 ? at / first : 0);
            }
        }
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        std::printf("| around message | CPU per shown message | times that at the 100th | "
                    "the rounds' times, lowest to highest |\n|---|---|---|---|\n");
        for (std::size_t i = 0; i < points.size(); ++i) {
            std::vector<double> sorted = ratio[i];
            std::sort(sorted.begin(), sorted.end());
            std::string each;
            for (const double r : sorted)
                each += (each.empty() ? "" : ", ") + QString::number(r, 'f', 2).toStdString();
            std::printf("| %d | %.3f ms | %.2f | %s |\n", points[i], median(ms[i]),
                        median(ratio[i]), each.c_str());
        }
        std::printf("(medians of %d rounds)\n", rounds);
        return 0;
    }
    if (argc > 1 && std::strncmp(argv[1], "--memory", 8) == 0) {
        std::vector<int> sizes{10000, 100000};
        if (argv[1][8] == '=')
            sizes = {std::atoi(argv[1] + 9)};
        std::printf("| burst | resident growth | per message | scrolls back to the first | "
                    "transcript holds all |\n|---|---|---|---|---|\n");
        for (const int messages : sizes) {
            const Memory m = MeasureMemory(messages);
            std::printf("| %d | %.1f MiB | %.2f KiB | %s | %s |\n", messages,
                        double(m.totalKiB) / 1024, m.kibPerMessage, m.scrollsBack ? "yes" : "NO",
                        m.transcriptWhole ? "yes" : "NO");
            std::fflush(stdout);
        }
        return 0;
    }
    std::printf("| burst | read path | burst shown in | presses | median delay | longest delay |\n"
                "|---|---|---|---|---|---|\n");
    for (const int messages : {2000, 100000}) {
        for (const bool sliced : compare ? std::vector{false, true} : std::vector{true}) {
            const Result r = Measure(messages, sliced);
            std::printf("| %d | %s | %.1f s | %d | %.1f ms | %.1f ms |\n", messages,
                        sliced ? "in slices" : "in one piece", r.burstSeconds, r.presses,
                        r.medianMs, r.maxMs);
            std::fflush(stdout);
        }
    }
    return 0;
}
