#pragma once
// The cluster bus over Redis (ClusterBus.h). Two connections per node: one for commands,
// one subscribed to the changes (P:events), the broadcasts (P:all) and this node's own
// channel (P:node:NAME). The shared view lives in Redis, changed only by one Lua script
// (ClusterScript.cpp); each node keeps its replica in ServerCore.
//
// Order: every change is numbered by Redis and applied by every node in that order; a gap
// in the numbers (events missed) makes the node load the whole view again. Messages from
// one node to another all leave through its one command connection and arrive through the
// other's one subscriber connection, and Redis keeps the order of both: two users' messages
// reach each other in the order they were sent.
//
// Leases: each node sets P:lease:NAME with a time to live of kLeaseMs every kRenewMs, and
// asks Redis to take the users of nodes whose lease ran out off line (the script's reap).
//
// Redis restarting: both connections are made again, with a growing pause (kRetryMinMs up
// to kRetryMaxMs). Clients stay connected meanwhile; their changes wait, and messages that
// need another node are refused with a notice. When Redis comes back without its data
// (another epoch), every node gives its share back (restore) and all load the view again.

#include "ClusterBus.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct redisReply;

namespace chat::server {

class RedisLink;
class ServerCore;

struct RedisAddress {
    std::string host;
    int port = 6379;
};

// "redis://HOST:PORT" (the port may be left out); false when it is not that.
bool ParseRedisUrl(const QString& url, RedisAddress& address);

class RedisBus : public QObject, public ClusterBus {
    Q_OBJECT
public:
    static constexpr int kLeaseMs = 5000;
    static constexpr int kRenewMs = 1000;
    static constexpr int kRetryMinMs = 100;
    static constexpr int kRetryMaxMs = 2000;

    RedisBus(RedisAddress address, std::string nodeName, QObject* parent = nullptr);
    ~RedisBus() override;

    // The core to feed; then connects, and keeps connecting until it is destroyed.
    void Start(ServerCore& core);
    // One line for the log.
    void SetLog(std::function<void(bool error, const std::string& line)> log) {
        m_log = std::move(log);
    }

    // ClusterBus
    const std::string& nodeName() const override { return m_node; }
    // Messages need both connections up and the channels heard, not a fresh view: while the
    // view is loaded again (another node gave its share back) the one held still says where
    // everybody is, and refusing then would refuse for nothing.
    bool connected() const override { return m_subscribed; }
    void Propose(const ClusterEvent& event) override;
    void SendToUser(const std::string& node, std::string_view account, std::string_view message,
                    ConnectionId from) override;
    void SendToRoom(const std::string& node, std::string_view room, std::string_view sender,
                    std::string_view message, ConnectionId from) override;
    void SendToAll(std::string_view message, ConnectionId from) override;
    void Kick(const std::string& node, std::string_view account) override;

private:
    void Connect();
    void OnLinkUp();
    void OnLinkDown(const QString& why);
    void OnSubscription(const redisReply* reply);
    void OnMessage(std::string_view channel, std::string_view payload);
    void OnEvent(std::string_view payload);
    void Apply(std::int64_t seq, const ClusterEvent& event);
    void RequestSnapshot();
    void OnSnapshot(const redisReply* reply);
    void Restore();
    void SendProposal(const ClusterEvent& event);
    void Publish(const std::string& channel, const std::string& payload, ConnectionId from);
    void Renew();
    void Eval(const std::vector<std::string>& args,
              const std::function<void(const redisReply*)>& done);
    void Log(bool error, const std::string& line) const;

    RedisAddress m_address;
    std::string m_node;
    std::string m_prefix = "chat";
    ServerCore* m_core = nullptr;
    std::function<void(bool, const std::string&)> m_log;

    RedisLink* m_command = nullptr;
    RedisLink* m_subscriber = nullptr;
    QTimer m_retry;
    QTimer m_renew;
    int m_retryMs = kRetryMinMs;
    std::string m_scriptSha;

    bool m_ready = false;            // the view is loaded and both connections are up
    bool m_subscribed = false;       // both connections up and every channel heard
    bool m_snapshotPending = false;  // events wait in m_buffered meanwhile
    bool m_wasDown = true;           // not connected since the last log line said so
    std::string m_epoch;             // empty until the first snapshot
    std::int64_t m_lastSeq = 0;
    std::vector<std::pair<std::int64_t, ClusterEvent>> m_buffered;
    std::map<std::int64_t, ConnectionId> m_waiting;  // applied changes not yet seen, by number
    std::vector<ClusterEvent> m_queued;              // proposals made while not ready
    std::string m_nodeChannel, m_eventsChannel, m_allChannel;
};

}  // namespace chat::server
