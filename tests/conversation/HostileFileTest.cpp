// Hostile message files and pictures, through the open command of the viewer and of a
// conversation window and through the picture folder: huge, binary, deeply nested or
// unbalanced files, markers with path tricks, pipes and devices, pictures that are not GIFs,
// cut short, enormous or with very many frames. The program must stay responsive (the GUI
// thread returns; a hang fails the test instead of stalling it) and its memory bounded
// (peak resident memory read from /proc). Every fixture is made here, in a temporary folder.
#include "B5.h"
#include "CShowDlg.h"
#include "ConversationTestSupport.h"
#include "MessageFile.h"
#include "PictureStore.h"
#include "RichEditPictures.h"
#include "Sanitizers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chat::testing {
namespace {

using namespace std::string_literals;

// --- memory and hangs --------------------------------------------------------------------------

long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Measures the growth of peak resident memory from now on: the kernel's high-water mark is
// reset (clear_refs 5), so that earlier cases in this process do not count.
class PeakMemory {
public:
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start = StatusKiB("VmRSS:");
    }
    long GrowthMiB() const { return (StatusKiB("VmHWM:") - m_start) / 1024; }

private:
    long m_start = 0;
};

// Fails the test when the GUI thread has not come back within `seconds`, generous enough
// for a loaded machine. `rescue` then runs on the guard's thread (for a pipe: open its
// writing end, which ends a blocked open), so that the test can still end and report; if
// nothing comes back even then, the run is ended with a message rather than left hanging.
class HangGuard {
public:
    HangGuard(std::string what, int seconds, std::function<void()> rescue = {})
        : m_what(std::move(what)), m_thread([this, seconds, rescue = std::move(rescue)] {
              std::unique_lock lock(m_mutex);
              if (m_done.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_over; }))
                  return;
              m_fired = true;
              if (rescue)
                  rescue();
              if (m_done.wait_for(lock, std::chrono::seconds(2 * seconds), [&] { return m_over; }))
                  return;
              std::fprintf(stderr, "HANG: the GUI thread did not return from %s\n", m_what.c_str());
              std::_Exit(3);
          }) {}
    ~HangGuard() {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_all();
        m_thread.join();
        EXPECT_FALSE(m_fired) << "the GUI thread hung in " << m_what;
    }

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::atomic<bool> m_fired = false;
    std::thread m_thread;
};

// Below the run's per-test time limit, so that a hang is reported by name.
constexpr int kHangSeconds = 90;

// Sanitizers slow everything down several times and keep freed memory in quarantine, so
// under them peak memory says nothing and the largest files are left to the normal build.
using chat::testing::kSanitized;

void ExpectPeakWithin(const PeakMemory& peak, long limitMiB) {
    const long growth = peak.GrowthMiB();
    std::printf("    peak resident memory grew by %ld MiB (limit %ld MiB)\n", growth, limitMiB);
    if (!kSanitized) {
        EXPECT_LE(growth, limitMiB);
    }
}

// --- fixtures ----------------------------------------------------------------------------------

const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
    "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\n"
    "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 \n";
const std::string kEnd = "\\par }\n";

std::string Marker(const std::string& name) {
    return "OBJET200410OBJECT<OBJECT>" + name + "</OBJECT>";
}

// Writes `size` bytes: `head`, then `unit` repeated (cut to fit), then `tail`, in pieces, so
// that the test itself never holds a file of many megabytes.
void WriteRepeated(const QString& path, const std::string& head, const std::string& unit,
                   qint64 size, const std::string& tail = {}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(head.data(), qint64(head.size()));
    qint64 left = size - qint64(head.size() + tail.size());
    std::string chunk;
    while (chunk.size() < (1u << 20))
        chunk += unit;
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, qint64(chunk.size() / unit.size() * unit.size()));
        file.write(chunk.data(), n);
        left -= n;
    }
    file.write(tail.data(), qint64(tail.size()));
    ASSERT_EQ(file.size(), size);
}

void WriteAll(const QString& path, const std::string& bytes) {
    WriteRepeated(path, bytes, " ", qint64(bytes.size()));
}

// A GIF made byte by byte: a logical screen of screenW x screenH, `frames` frames of
// frameW x frameH, each holding one pixel of LZW data (the decoder allocates from the
// header, whatever the data).
std::string Gif(int screenW, int screenH, int frameW, int frameH, int frames) {
    std::string gif = "GIF89a";
    auto u16 = [&](int v) {
        gif += char(v & 0xff);
        gif += char((v >> 8) & 0xff);
    };
    u16(screenW);
    u16(screenH);
    gif += "\x80\0\0"s;            // a global colour table of two colours
    gif += "\0\0\0\xff\xff\xff"s;  // black, white
    if (frames > 1)
        gif += "\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0"s;  // loop forever
    for (int i = 0; i < frames; ++i) {
        gif += "\x21\xf9\x04\0\x0a\0\0\0"s;  // 100 ms
        gif += ',';
        u16(0);
        u16(0);
        u16(frameW);
        u16(frameH);
        gif += '\0';
        gif += "\x02\x02\x44\x01\0"s;  // clear, pixel 0, end
    }
    gif += ';';
    return gif;
}

std::string ReadFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// The pictures shown in a display, in text order: name, and "placeholder" or "picture".
std::vector<std::pair<std::string, std::string>> ShownPictures(const QTextDocument& document) {
    std::vector<std::pair<std::string, std::string>> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            for (int i = 0; i < it.fragment().length(); ++i)
                out.emplace_back(PictureName(format), format.boolProperty(kPlaceholderProperty)
                                                          ? "placeholder"
                                                          : "picture");
        }
    return out;
}

// --- the windows -------------------------------------------------------------------------------

enum class Window { Viewer, Talk };
void PrintTo(Window window, std::ostream* os) {
    *os << (window == Window::Viewer ? "Viewer" : "Talk");
}

const std::string kCannotOpen = "\xb5L\xaak\xb6}\xb1\xd2\xc0\xc9\xae\xd7: ";  // 無法開啟檔案:
const std::string kTooLarge = "\xc0\xc9\xae\xd7\xa4\xd3\xa4j: ";              // 檔案太大:
const std::string kNotMessageFile = "\xa4\xa3\xacO\xb0T\xae\xa7\xc0\xc9: ";   // 不是訊息檔:
const std::string kZeroByte = "\xc0\xc9\xae\xd7\xa7t\xa6\xb3\xb9s";           // 檔案含有零

class HostileFixture : public ClientFixture {
protected:
    // A window of `kind` whose display shows "before" first (the viewer: a file with it).
    platform::TemplateDialog* MakeWindow(Window kind) {
        LogIn();
        if (kind == Window::Talk) {
            CTalkDlg* talk = OpenTalk("bob");
            if (!talk || !UserMessage("bob", Body("before")))
                return nullptr;
            m_display = talk->display();
            return talk;
        }
        client->OnOpenViewer();
        CShowDlg* viewer = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<CShowDlg*>(widget); v && v->isVisible())
                viewer = v;
        if (!viewer)
            return nullptr;
        viewer->ShowFile(Body("before"));
        m_display = viewer->display();
        return viewer;
    }
    // Runs the window's open command on `path`, as the user does, guarded against hangs.
    void OpenFile(platform::TemplateDialog& window, const QString& path,
                  std::function<void()> rescue = {}) {
        presenter.fileAnswers.push_back(path);
        HangGuard guard("opening " + path.toStdString(), kHangSeconds, std::move(rescue));
        QTest::mouseClick(window.Item<QPushButton>(ConversationDialog::kOpenFile), Qt::LeftButton);
        QApplication::processEvents();
        // A large file is read a slice at a time: until it has all been read.
        while (m_display && m_display->Loading())
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::string LastMessage() const {
        return presenter.messages.empty() ? std::string()
                                          : B5(presenter.messages.back().text.toUtf8().constData());
    }
    QString File(const QString& name) const { return scratch.filePath(name); }

    CAutoRichEditCtrl* m_display = nullptr;
};

class WindowTest : public HostileFixture, public ::testing::WithParamInterface<Window> {};

// --- message files -----------------------------------------------------------------------------

struct HostileFile {
    const char* name;
    // Makes the file at the path (or whatever stands there); may skip the test.
    std::function<void(const QString& path)> make;
    std::string message;  // the start of the one message box expected; empty: none
    // Shown: text the display must hold afterwards (UTF-8); refused: the display is unchanged.
    const char* shows;
    long maxGrowthMiB;  // peak resident memory may grow by at most this much
    friend void PrintTo(const HostileFile& c, std::ostream* os) { *os << c.name; }
};

// Just under the size limit of message files, and what showing such a file may add to the
// peak memory: 20 times the file (about 300 MiB are measured).
constexpr qint64 kUnderCap = kMaxMessageFileBytes - 16;
constexpr long kUnderCapMiB = 20 * kMaxMessageFileBytes / (1024 * 1024);

// A transcript as the windows write them: name lines, text, a picture in every message.
const std::string kMessage = "\\cf0 bob \xbb\xa1:\n\\par     \xa4\xa4\xa4\xe5 text " +
                             Marker("rose.gif") + " more text\r\n\\par ";

std::string Random(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

const HostileFile kFiles[] = {
    {"OverTheCap",
     [](const QString& path) {
         QFile file(path);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         ASSERT_TRUE(file.resize(kMaxMessageFileBytes + 1));  // sparse: no time, no space
     },
     kTooLarge, nullptr, 16},
    {"JustUnderTheCapManyMessages",
     [](const QString& path) { WriteRepeated(path, kHeader, kMessage, kUnderCap, kEnd); }, "",
     "more text", kUnderCapMiB},
    {"JustUnderTheCapOneParagraph",
     [](const QString& path) { WriteRepeated(path, kHeader, "abcdefg ", kUnderCap, "end" + kEnd); },
     "", "abcdefg", kUnderCapMiB},
    {"JustUnderTheCapNestedGroups",  // no memory per open group: runs of equal groups
     [](const QString& path) { WriteRepeated(path, kHeader, "{", kUnderCap, "deep" + kEnd); }, "",
     "deep", 5 * kMaxMessageFileBytes / (1024 * 1024)},
    {"BinaryGarbage",  // shown up to its first zero byte
     [](const QString& path) { WriteAll(path, "{\\rtf1 " + Random(4 << 20)); }, kZeroByte, nullptr,
     256},
    {"BinaryGarbageWithoutZeros",
     [](const QString& path) {
         std::string bytes = Random(4 << 20);
         for (char& c : bytes)
             c = c ? c : 'z';
         WriteAll(path, "{\\rtf1 " + bytes);
     },
     "", nullptr, 512},
    {"ZeroBytes", [](const QString& path) { WriteAll(path, std::string(1 << 20, '\0')); },
     kNotMessageFile, nullptr, 16},
    {"ZeroAfterTheText",
     [](const QString& path) { WriteAll(path, kHeader + "shown\0"s + std::string(1 << 20, 'x')); },
     kZeroByte, "shown", 64},
    {"InvalidBig5",
     [](const QString& path) {
         // Lead bytes without trail bytes, bytes no code page 950 character uses, a lead
         // byte at the very end.
         WriteAll(path, kHeader + "a\x81\x20"
                                  "b\xff\xff"
                                  "c\x80\xa4"
                                  "d\\'a4\\'20e\xa4");
     },
     "", "a", 16},
    {"NestedGroups100000",
     [](const QString& path) {
         WriteAll(path, kHeader + std::string(100000, '{') + "\\b deep" + std::string(100000, '}') +
                            " flat" + kEnd);
     },
     "", "deep flat", 64},
    {"UnbalancedBraces",
     [](const QString& path) {
         WriteAll(path, kHeader + std::string(100000, '}') + "after}}}{{{ still" +
                            std::string(50000, '{') + "\\b open" + kEnd);
     },
     "", "after still", 64},
    {"NamedPipe",
     [](const QString& path) { ASSERT_EQ(mkfifo(path.toLocal8Bit().constData(), 0600), 0); },
     kCannotOpen, nullptr, 16},
    {"DeviceZero", [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); },
     kCannotOpen, nullptr, 16},
    {"Folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, kCannotOpen, nullptr,
     16},
    {"ReadFails",  // a regular file whose first read fails
     [](const QString& path) { ASSERT_TRUE(QFile::link("/proc/self/mem", path)); }, kCannotOpen,
     nullptr, 16},
    {"Unreadable",
     [](const QString& path) {
         if (geteuid() == 0)
             GTEST_SKIP() << "permission bits do not bind root";
         WriteAll(path, kHeader + "secret" + kEnd);
         ASSERT_EQ(chmod(path.toLocal8Bit().constData(), 0), 0);
     },
     kCannotOpen, nullptr, 16},
};

class HostileFileTest : public HostileFixture,
                        public ::testing::WithParamInterface<std::tuple<Window, HostileFile>> {};

TEST_P(HostileFileTest, RefusedWithAMessageOrShownWithinBounds) {
    const auto& [kind, c] = GetParam();
    if (kSanitized && std::string_view(c.name).starts_with("JustUnderTheCap"))
        GTEST_SKIP() << "a file of 32 MiB takes too long under a sanitizer";
    platform::TemplateDialog* window = MakeWindow(kind);
    ASSERT_NE(window, nullptr);
    const QString path = File("hostile.mg");
    c.make(path);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure())
        return;
    const std::string before = m_display->ReadRtf();

    // A writer for the pipe case: if the open waits for one, this ends the wait.
    auto rescue = [path] {
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    };
    const PeakMemory peak;
    OpenFile(*window, path, rescue);
    ExpectPeakWithin(peak, c.maxGrowthMiB);

    if (c.message.empty()) {
        EXPECT_TRUE(presenter.messages.empty()) << LastMessage();
    } else {
        ASSERT_EQ(presenter.messages.size(), 1u);
        EXPECT_EQ(LastMessage().substr(0, c.message.size()), c.message);
    }
    if (!c.shows && !c.message.empty() && c.message != kZeroByte) {
        EXPECT_EQ(m_display->ReadRtf(), before);  // refused: the display is as it was
    } else if (c.shows) {
        EXPECT_TRUE(m_display->document()->find(QString::fromUtf8(c.shows)).hasSelection() ||
                    m_display->toPlainText().simplified().contains(QString::fromUtf8(c.shows)))
            << c.shows;
    }
    // The program goes on: the display still takes the next message.
    if (kind == Window::Talk) {
        ASSERT_TRUE(UserMessage("bob", Body("after")));
        EXPECT_TRUE(m_display->toPlainText().endsWith("after"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest,
                         ::testing::Combine(::testing::Values(Window::Viewer, Window::Talk),
                                            ::testing::ValuesIn(kFiles)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Window::Viewer
                                                    ? "Viewer"
                                                    : "Talk") +
                                    "_" + std::get<1>(info.param).name;
                         });

// --- what the display is built in ----------------------------------------------------------------

// A large file with many pictures is built aside and swapped in: the shown document never
// changes piece by piece (each change would be laid out and painted at once: minutes for a
// large file, and flicker).
TEST_P(WindowTest, ALargeFileIsSwappedInWhole) {
    platform::TemplateDialog* window = MakeWindow(GetParam());
    ASSERT_NE(window, nullptr);
    std::string text = kHeader;
    for (int i = 0; i < 2000; ++i)
        text += kMessage;
    WriteAll(File("many.mg"), text + kEnd);
    int changes = 0;
    QObject::connect(m_display, &QTextEdit::textChanged, [&] { ++changes; });
    OpenFile(*window, File("many.mg"));
    EXPECT_LE(changes, 2);
    EXPECT_EQ(ShownPictures(*m_display->document()).size(), 2000u);
    EXPECT_TRUE(presenter.messages.empty());
}

// --- markers with path tricks --------------------------------------------------------------------

// Names that are not in the picture table stay text and never reach the file system, however
// they point at a picture file that is there.
TEST_P(WindowTest, MarkersWithPathTricksStayTextAndOpenNoFile) {
    const QString folder = File("MSGpic");
    pictures = folder;  // the client of this test reads its pictures from here
    TearDown();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(PictureFolder() + "/rose.gif", folder + "/rose.gif"));
    const std::string evil = ReadFile(PictureFolder() + "/kiss.gif");
    WriteAll(File("evil.gif"), evil);
    ASSERT_TRUE(QDir().mkpath(File("MSGpic/sub")));
    WriteAll(File("MSGpic/sub/evil.gif"), evil);
    SetUp();
    platform::TemplateDialog* window = MakeWindow(GetParam());
    ASSERT_NE(window, nullptr);

    const std::string absolute = File("evil.gif").toStdString();
    const std::vector<std::string> names = {
        "../evil.gif",
        absolute,
        "%2e%2e/evil.gif",
        "%2e%2e%2fevil.gif",
        "..\\\\evil.gif",  // one backslash in the text
        "sub/evil.gif",
        "./rose.gif",
        "rose.gif/../../evil.gif",
        "rose.gif ",
        "ROSE.GIF",
        std::string(100000, 'a') + ".gif",
        "rose.gif\\\\..\\\\..\\\\evil.gif",
    };
    std::string text = kHeader + Marker("rose.gif");
    for (const std::string& name : names)
        text += " [" + Marker(name) + "]";
    WriteAll(File("tricks.mg"), text + kEnd);

    // Every file opened under the scratch folder from now on.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const QString& dir : {scratch.path(), folder, File("MSGpic/sub")})
        ASSERT_GE(inotify_add_watch(watch, dir.toLocal8Bit().constData(), IN_OPEN), 0);
    OpenFile(*window, File("tricks.mg"));
    std::vector<std::string> opened;
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len)
                opened.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "evil.gif"), 0);

    // The one table name is a picture; every other marker is still there as text.
    using Shown = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ShownPictures(*m_display->document()), (Shown{{"rose.gif", "picture"}}));
    // (A paragraph as long as the longest name is shown in pieces, and a word that long gets
    // invisible break opportunities.)
    const QString shown = m_display->toPlainText().remove('\n').remove(QChar(0x200b));
    for (std::string name : names) {
        for (std::size_t at; (at = name.find("\\\\")) != std::string::npos;)
            name.replace(at, 2, "\\");
        EXPECT_TRUE(shown.contains(QString::fromStdString("[" + Marker(name) + "]")))
            << name.substr(0, 40);
    }
    EXPECT_TRUE(presenter.messages.empty());
}

// A message nested 100,000 groups deep, and one that closes far more than it opens, go
// through every stage without recursion: the reader, the closing-off of the piece in the
// transcript, the display, the writer (copy, ReadRtf), and a save and reopen.
TEST_F(HostileFixture, DeeplyNestedMessagesAreShownSavedAndReopened) {
    platform::TemplateDialog* window = MakeWindow(Window::Talk);
    ASSERT_NE(window, nullptr);
    {
        HangGuard guard("showing nested messages", kHangSeconds);
        ASSERT_TRUE(UserMessage(
            "bob", Body(std::string(100000, '{') + "\\b deep" + std::string(99999, '}'))));
        ASSERT_TRUE(UserMessage("bob", Body(std::string(100000, '}') + "closed")));
        ASSERT_TRUE(UserMessage("bob", Body("last")));
    }
    const QString shown = m_display->toPlainText();
    EXPECT_TRUE(shown.contains("deep")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("closed"));
    EXPECT_TRUE(shown.endsWith("last"));  // nothing after the deep message was swallowed

    std::string written;
    {
        HangGuard guard("writing the display", kHangSeconds);
        written = m_display->ReadRtf();
    }
    EXPECT_NE(written.find("deep"), std::string::npos);

    presenter.fileAnswers.push_back(File("nested.mg"));
    QTest::mouseClick(window->Item<QPushButton>(ConversationDialog::kSaveFile), Qt::LeftButton);
    ASSERT_EQ(ReadFile(File("nested.mg")), m_display->transcript());
    OpenFile(*window, File("nested.mg"));
    EXPECT_EQ(m_display->toPlainText(), shown);
    EXPECT_TRUE(presenter.messages.empty());
}

// A large file in the viewer: the open command returns with the beginning shown while the
// rest is still being read, and the whole follows; a viewer closed while it reads is gone
// and nothing reads on.
TEST_P(WindowTest, LargeFileInTheViewerShowsItsBeginningFirstAndClosingEndsTheReading) {
    if (GetParam() != Window::Viewer)
        GTEST_SKIP() << "a talk window shows an opened file in one piece";
    platform::TemplateDialog* window = MakeWindow(Window::Viewer);
    ASSERT_NE(window, nullptr);
    const QString path = File("large.mg");
    WriteRepeated(path, kHeader, kMessage, 4 << 20, "the end" + kEnd);
    QPointer<CAutoRichEditCtrl> display = m_display;
    auto open = [&] {
        presenter.fileAnswers.push_back(path);
        QTest::mouseClick(window->Item<QPushButton>(ConversationDialog::kOpenFile), Qt::LeftButton);
    };
    open();
    ASSERT_TRUE(display->Loading());
    EXPECT_TRUE(display->toPlainText().contains("more text"));
    EXPECT_FALSE(display->toPlainText().contains("the end"));
    QSignalSpy loaded(display.data(), &CAutoRichEditCtrl::loaded);
    ASSERT_TRUE(loaded.wait(120000));
    EXPECT_FALSE(display->Loading());
    EXPECT_TRUE(display->toPlainText().endsWith("the end"));
    EXPECT_EQ(ShownPictures(*display->document()).size(),
              std::size_t(display->toPlainText().count(QChar::ObjectReplacementCharacter)));

    open();
    ASSERT_TRUE(display->Loading());
    QTest::keyClick(window, Qt::Key_Escape);
    for (int i = 0; i < 100 && display; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_TRUE(display.isNull());
    EXPECT_TRUE(presenter.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowTest, ::testing::Values(Window::Viewer, Window::Talk),
                         ::testing::PrintToStringParamName());

// --- hostile pictures ----------------------------------------------------------------------------

struct HostilePicture {
    const char* name;  // a name of the picture table
    const char* what;
    std::function<void(const QString& path)> make;
};

// A GIF of the source tree, cut in the middle.
std::string CutGif() {
    const std::string gif = ReadFile(PictureFolder() + "/rose.gif");
    return gif.substr(0, gif.size() / 2);
}

const HostilePicture kPictures[] = {
    {"rose.gif", "text",
     [](const QString& p) {
         WriteAll(p, "not a picture at all\n");
     }},
    {"star.gif", "a PNG",
     [](const QString& p) {
         QImage image(16, 16, QImage::Format_RGB32);
         image.fill(Qt::red);
         ASSERT_TRUE(image.save(p, "PNG"));
     }},
    {"heart.gif", "a GIF cut short",
     [](const QString& p) {
         WriteAll(p, CutGif());
     }},
    {"kiss.gif", "30000 x 30000",
     [](const QString& p) {
         WriteAll(p, Gif(30000, 30000, 30000, 30000, 1));
     }},
    // The decoder disbelieves no logical screen below 163840 pixels: a one-pixel frame on a
    // 5000 x 5000 screen would make it allocate 100 MB for every frame.
    {"thumbs_up.gif", "a 5000 x 5000 screen",
     [](const QString& p) {
         WriteAll(p, Gif(5000, 5000, 1, 1, 1));
     }},
    {"48_48.gif", "a 1 x 1 frame at 60000 x 60000",
     [](const QString& p) {
         WriteAll(p, Gif(0, 0, 60000, 60000, 1));
     }},
    {"50_50.gif", "20000 frames",
     [](const QString& p) {
         WriteAll(p, Gif(1, 1, 1, 1, 20000));
     }},
    {"49_49.gif", "enormous file",
     [](const QString& p) {
         // A valid one-pixel GIF followed by 64 MiB of nothing (sparse: no time, no space).
         WriteAll(p, Gif(1, 1, 1, 1, 1));
         QFile file(p);
         ASSERT_TRUE(file.resize(64 << 20));
     }},
    {"omg_smile.gif", "a named pipe",
     [](const QString& p) {
         ASSERT_EQ(mkfifo(p.toLocal8Bit().constData(), 0600), 0);
     }},
    {"sad_smile.gif", "/dev/zero",
     [](const QString& p) {
         ASSERT_TRUE(QFile::link("/dev/zero", p));
     }},
    {"what_smile.gif", "a folder",
     [](const QString& p) {
         ASSERT_TRUE(QDir().mkpath(p));
     }},
    {"teeth_smile.gif", "empty",
     [](const QString& p) {
         WriteAll(p, "");
     }},
};

class HostilePictureTest : public HostileFixture, public ::testing::WithParamInterface<Window> {
protected:
    void SetUp() override {
        pictures = scratch.filePath("MSGpic");
        ASSERT_TRUE(QDir().mkpath(pictures));
        for (const HostilePicture& c : kPictures) {
            c.make(pictures + "/" + c.name);
            ASSERT_FALSE(HasFatalFailure()) << c.what;
        }
        ASSERT_TRUE(
            QFile::copy(PictureFolder() + "/regular_smile.gif", pictures + "/regular_smile.gif"));
        ClientFixture::SetUp();
    }
};

// Each picture that cannot be used shows as a placeholder, without a message box, and the
// good picture among them shows; nothing takes long or much memory.
TEST_P(HostilePictureTest, EachShowsAPlaceholderWithinBounds) {
    platform::TemplateDialog* window = MakeWindow(GetParam());
    ASSERT_NE(window, nullptr);
    std::string text = kHeader;
    using Shown = std::vector<std::pair<std::string, std::string>>;
    Shown expected;
    for (const HostilePicture& c : kPictures) {
        text += Marker(c.name) + " ";
        expected.emplace_back(c.name, "placeholder");
    }
    text += Marker("regular_smile.gif");
    expected.emplace_back("regular_smile.gif", "picture");
    WriteAll(File("pictures.mg"), text + kEnd);

    auto rescue = [this] {
        const QString pipe = pictures + "/omg_smile.gif";
        const int fd = ::open(pipe.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    };
    const PeakMemory peak;
    OpenFile(*window, File("pictures.mg"), rescue);
    ExpectPeakWithin(peak, 32);
    EXPECT_EQ(ShownPictures(*m_display->document()), expected);
    EXPECT_TRUE(presenter.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Windows, HostilePictureTest,
                         ::testing::Values(Window::Viewer, Window::Talk),
                         ::testing::PrintToStringParamName());

// The picture store's own answers: each hostile file is refused with a reason, before it is
// decoded.
TEST(HostilePictures, TheStoreRefusesEachWithAReason) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PictureStore store;
    for (const HostilePicture& c : kPictures) {
        const QString path = folder.filePath(c.name);
        c.make(path);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << c.what;
        QString error;
        const PeakMemory peak;
        {
            HangGuard guard(std::string("loading ") + c.what, kHangSeconds);
            EXPECT_EQ(store.Load(c.name, path, &error), nullptr) << c.what;
        }
        EXPECT_FALSE(error.isEmpty()) << c.what;
        SCOPED_TRACE(c.what);
        ExpectPeakWithin(peak, 16);
    }
    // Up to the limits, a picture is taken: 1024 frames.
    const QString many = folder.filePath("many.gif");
    WriteAll(many, Gif(8, 8, 8, 8, PictureStore::kMaxFrames));
    const Picture* picture = store.Load("many.gif", many);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->frameCount(), PictureStore::kMaxFrames);
}

}  // namespace
}  // namespace chat::testing
