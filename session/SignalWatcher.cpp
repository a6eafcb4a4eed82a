/*
 * Turns Unix signals into Qt emissions on the event loop. The handler writes the signal number as
 * one byte into one end of a socket pair, and a QSocketNotifier on the other end wakes the loop,
 * which reads the bytes and emits received(). The pair lives at file scope so the handler can
 * reach it without an object. The destructor puts back the default actions before it closes the
 * pair.
 */
#include "SignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace chat {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int number) {
    // errno is saved and restored because write() may change it while the interrupted code is
    // still depending on it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(qintptr(g_pipe[0]), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::OnReadable);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : signalNumbers) {
        ::sigaction(number, &action, nullptr);
        m_signals.push_back(number);
    }
}

SignalWatcher::~SignalWatcher() {
    for (const int number : m_signals)
        ::signal(number, SIG_DFL);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalWatcher::OnReadable() {
    unsigned char byte = 0;
    // The socket is non-blocking, so read() returns -1 once it is drained and the loop ends; one
    // wake-up delivers every signal queued so far.
    while (::read(g_pipe[0], &byte, 1) == 1)
        emit received(byte);
}

}  // namespace chat
