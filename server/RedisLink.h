#pragma once
// One connection to Redis on the Qt event loop: hiredis's asynchronous client, its socket
// watched by QSocketNotifiers (hiredis asks for reading and writing through its
// addRead/delRead/addWrite/delWrite hooks, and hands its descriptor back with cleanup), so
// there is no thread per connection. Commands are pipelined: they leave in the order they
// were given, and their replies come back in that order.
//
// A lost connection is reported once (disconnected()); every command still waiting gets a
// null reply first. Connecting again is the owner's choice.

#include <QObject>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct redisAsyncContext;
struct redisReply;
class QSocketNotifier;

namespace chat::server {

class RedisLink : public QObject {
    Q_OBJECT
public:
    // The reply, or null when the connection went before it came.
    using ReplyHandler = std::function<void(const redisReply* reply)>;

    explicit RedisLink(QObject* parent = nullptr);
    ~RedisLink() override;

    // Starts connecting; connected() or disconnected() follows. False, with `error` set,
    // when it cannot even start.
    bool Connect(const std::string& host, int port, std::string& error);
    bool isConnected() const { return m_connected; }
    // Sends one command (its words as given, binary-safe). A subscription's handler is
    // called for each message of it, until the connection goes.
    bool Command(const std::vector<std::string_view>& words, ReplyHandler handler = {});
    // Ends the connection; every waiting handler gets a null reply, then disconnected().
    void Disconnect();

signals:
    void connected();
    void disconnected(const QString& why);

private:
    static void OnConnect(const redisAsyncContext* context, int status);
    static void OnDisconnect(const redisAsyncContext* context, int status);
    static void OnReply(redisAsyncContext* context, void* reply, void* privdata);
    static void AddRead(void* data);
    static void DelRead(void* data);
    static void AddWrite(void* data);
    static void DelWrite(void* data);
    static void Cleanup(void* data);
    void Lost(const QString& why);
    void FreeSubscriptions();

    redisAsyncContext* m_context = nullptr;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    bool m_connected = false;
    std::vector<void*> m_subscriptions;  // the handlers of SUBSCRIBE commands
};

}  // namespace chat::server
