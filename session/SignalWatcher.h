#pragma once
// Turns Unix signals into a Qt signal on the event loop. The handler only writes the
// signal's number into a pipe; everything else happens on the loop. Each program uses it
// to end the way its users expect (the clients log out first, the server tells its
// clients it is closing).

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace chat {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    // One watcher per process.
    explicit SignalWatcher(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void received(int signalNumber);

private:
    void OnReadable();

    QSocketNotifier* m_notifier = nullptr;
    std::vector<int> m_signals;
};

}  // namespace chat
