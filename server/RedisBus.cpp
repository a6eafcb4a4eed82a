/*
 * Links one server node to the others through Redis, using one RedisLink for commands and script
 * calls and another subscribed to the events channel, the broadcast channel and this node's own
 * channel. Once both links are up, it loads the cluster script and subscribes. When all three
 * subscriptions are confirmed, it loads a snapshot of users and rooms and then applies numbered
 * events strictly in sequence, asking for a new snapshot at any gap. Changes are proposed through
 * the script and confirmed to ServerCore when their event is applied. Any link failure resets this
 * state and reconnects with a doubling delay.
 */
#include "RedisBus.h"

#include "ClusterScript.h"
#include "RedisLink.h"
#include "ServerCore.h"

#include <QRandomGenerator>
#include <QUrl>

#include <hiredis/hiredis.h>

#include <charconv>

namespace chat::server {

namespace {

// Null and non-string replies read as empty. The view points into the reply and is valid only
// while the reply lives.
std::string_view Text(const redisReply* r) {
    if (!r || (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS))
        return {};
    return {r->str, r->len};
}

// Cuts `text` at the first `count - 1` newlines; the last field keeps the rest.
std::vector<std::string_view> Split(std::string_view text, std::size_t count) {
    std::vector<std::string_view> fields;
    // Split("a\nb\nc\nd", 3) gives "a", "b" and "c\nd". With too few newlines fewer fields come
    // back, so callers check the size.
    while (fields.size() + 1 < count) {
        const std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos)
            break;
        fields.push_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    fields.push_back(text);
    return fields;
}

std::int64_t Number(std::string_view text) {
    std::int64_t n = 0;
    // A failed parse leaves n at 0, so empty or malformed text reads as 0.
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

// The operation name passed first to Eval. A value outside the enum gives "".
const char* OpOf(ClusterEventKind kind) {
    switch (kind) {
    case ClusterEventKind::Login:
        return "login";
    case ClusterEventKind::Logout:
    case ClusterEventKind::TakenOver:  // never proposed; as a logout if it were
        return "logout";
    case ClusterEventKind::CreateRoom:
        return "create";
    case ClusterEventKind::EnterRoom:
        return "enter";
    case ClusterEventKind::LeaveRoom:
        return "leave";
    case ClusterEventKind::DestroyRoom:
        return "destroy";
    case ClusterEventKind::RemoveRoom:
        return "remove";
    case ClusterEventKind::Nickname:
        return "nickname";
    case ClusterEventKind::Mail:
        return "mail";
    }
    return "";
}

}  // namespace

bool ParseRedisUrl(const QString& url, RedisAddress& address) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("redis") || parsed.host().isEmpty() ||
        !(parsed.path().isEmpty() || parsed.path() == "/") || parsed.hasQuery() ||
        !parsed.userInfo().isEmpty())
        return false;
    const int port = parsed.port(6379);
    if (port <= 0)
        return false;
    address.host = parsed.host().toStdString();
    address.port = port;
    return true;
}

RedisBus::RedisBus(RedisAddress address, std::string nodeName, QObject* parent)
    : QObject(parent), m_address(std::move(address)), m_node(std::move(nodeName)) {
    // All channel names start with m_prefix, so nodes with the same prefix hear one another. The
    // node channel adds this node's name.
    m_nodeChannel = m_prefix + ":node:" + m_node;
    m_eventsChannel = m_prefix + ":events";
    m_allChannel = m_prefix + ":all";
    // m_retry calls Connect once per failure, and m_renew calls Renew every kRenewMs while the
    // view is loaded.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RedisBus::Connect);
    m_renew.setInterval(kRenewMs);
    connect(&m_renew, &QTimer::timeout, this, &RedisBus::Renew);
}

RedisBus::~RedisBus() {
    // The links' handlers point here: they go first, without calling them.
    delete m_command;
    delete m_subscriber;
}

void RedisBus::Log(bool error, const std::string& line) const {
    if (m_log)
        m_log(error, "cluster: " + line);
}

void RedisBus::Start(ServerCore& core) {
    m_core = &core;
    Connect();
}

void RedisBus::Connect() {
    // Each attempt replaces both links. Old ones are deleted later by the event loop, and the
    // handler below ignores their disconnected signals.
    for (RedisLink** link : {&m_command, &m_subscriber}) {
        if (*link)
            (*link)->deleteLater();
        *link = new RedisLink(this);
        connect(*link, &RedisLink::connected, this, &RedisBus::OnLinkUp);
        // The link is captured by value, so a late signal from a link already replaced cannot
        // start a second outage.
        connect(*link, &RedisLink::disconnected, this, [this, link = *link](const QString& why) {
            if (link == m_command || link == m_subscriber)  // not one already given up
                OnLinkDown(why);
        });
        std::string error;
        // A link that cannot even start the connection ends this attempt at once and schedules the
        // next one.
        if (!(*link)->Connect(m_address.host, m_address.port, error)) {
            OnLinkDown(QString::fromStdString(error));
            return;
        }
    }
}

void RedisBus::OnLinkUp() {
    // This runs for each link, but acts only once both are connected.
    if (!m_command->isConnected() || !m_subscriber->isConnected())
        return;
    m_retryMs = kRetryMinMs;
    // The reply is the script's SHA. Until it arrives, Eval sends the whole script with EVAL, and
    // after that it uses EVALSHA.
    m_command->Command({"SCRIPT", "LOAD", kClusterScript},
                       [this](const redisReply* r) { m_scriptSha = std::string(Text(r)); });
    m_subscriber->Command({"SUBSCRIBE", m_eventsChannel, m_allChannel, m_nodeChannel},
                          [this](const redisReply* r) { OnSubscription(r); });
}

void RedisBus::OnLinkDown(const QString& why) {
    // While a retry is scheduled, further failures, such as the second link dropping, are ignored,
    // so one outage doubles the delay only once.
    if (m_retry.isActive())
        return;
    const bool wasReady = m_ready;
    m_ready = false;
    m_subscribed = false;
    m_snapshotPending = false;
    m_buffered.clear();
    m_renew.stop();
    // Only the first failure of an outage, or the loss of a ready view, is logged; repeated failed
    // attempts stay quiet.
    if (wasReady || !m_wasDown)
        Log(true, "lost Redis at " + m_address.host + ":" + std::to_string(m_address.port) + " (" +
                      why.toStdString() + "); connecting again");
    m_wasDown = true;
    m_retry.start(m_retryMs);
    // Delays run kRetryMinMs, then twice that, then four times that, up to kRetryMaxMs, and
    // OnLinkUp resets them.
    m_retryMs = std::min(m_retryMs * 2, kRetryMaxMs);
    // The link still up is closed too, so Connect brings both back together.
    for (RedisLink* link : {m_command, m_subscriber})
        if (link && link->isConnected())
            link->Disconnect();
}

void RedisBus::OnSubscription(const redisReply* r) {
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements < 3)
        return;
    const std::string_view kind = Text(r->element[0]);
    if (kind == "subscribe") {
        // The third element of a subscribe confirmation counts the channels subscribed. Only the
        // third confirmation shows 3, so the snapshot is asked for just once, after all channels
        // are heard.
        if (r->element[2]->type == REDIS_REPLY_INTEGER && r->element[2]->integer == 3) {
            m_subscribed = true;
            RequestSnapshot();  // every channel is heard from now on
        }
    } else if (kind == "message") {
        // A message reply is ["message", channel, payload].
        OnMessage(Text(r->element[1]), Text(r->element[2]));
    }
}

void RedisBus::OnMessage(std::string_view channel, std::string_view payload) {
    if (channel == m_eventsChannel) {
        OnEvent(payload);
        return;
    }
    if (payload.size() < 2)
        return;
    // kind \n node \n ...: the messages of other nodes.
    const std::vector<std::string_view> head = Split(payload, 3);
    // head[1] is the sending node. Only this node's copy on the broadcast channel is skipped;
    // messages it sent to its own node channel are still delivered.
    if (head.size() < 3 || (head[1] == m_node && channel == m_allChannel))
        return;  // this node's own broadcast: already given to its users
    // B carries a broadcast body, U carries account\nmessage, R carries room\nsender\nmessage, and
    // K carries an account. The last field keeps any further newlines, and other kinds are
    // ignored.
    if (head[0] == "B") {
        m_core->DeliverToAllFromCluster(head[2]);
    } else if (head[0] == "U") {
        const auto f = Split(head[2], 2);
        if (f.size() == 2)
            m_core->DeliverFromCluster(f[0], f[1]);
    } else if (head[0] == "R") {
        const auto f = Split(head[2], 3);
        if (f.size() == 3)
            m_core->DeliverRoomFromCluster(f[0], f[1], f[2]);
    } else if (head[0] == "K") {
        m_core->KickFromCluster(head[2]);
    }
}

void RedisBus::OnEvent(std::string_view payload) {
    // The fields are seq, kind, node, conn, account, room, nickname and mail, with the mail taking
    // the rest. The single kind byte itself becomes the ClusterEventKind value.
    const std::vector<std::string_view> f = Split(payload, 8);
    if (f.size() != 8 || f[1].size() != 1)
        return;
    const std::int64_t seq = Number(f[0]);
    ClusterEvent e;
    e.kind = ClusterEventKind(f[1][0]);
    e.node = f[2];
    e.conn = ConnectionId(Number(f[3]));
    e.account = f[4];
    e.room = f[5];
    e.nickname = f[6];
    e.mail = f[7];
    // Events that arrive while a snapshot is loading are kept, so that those newer than the
    // snapshot can be replayed in order afterwards.
    if (m_snapshotPending) {
        m_buffered.emplace_back(seq, std::move(e));
        return;
    }
    // With no view and no snapshot coming (the links are down), events are dropped, because the
    // next snapshot covers them.
    if (!m_ready)
        return;
    Apply(seq, e);
}

void RedisBus::Apply(std::int64_t seq, const ClusterEvent& e) {
    // With m_lastSeq at 41, event 40 is dropped, 42 is applied, and 44 asks for a new snapshot.
    if (seq <= m_lastSeq)
        return;  // in the view already
    if (char(e.kind) == 'Z' || seq != m_lastSeq + 1) {
        // Another node gave its share back, or changes were missed: the whole view again.
        RequestSnapshot();
        return;
    }
    m_lastSeq = seq;
    m_core->ApplyClusterEvent(e);
    // m_waiting maps an event number to the connection whose proposal produced it. The proposer is
    // confirmed only after the core has applied that event.
    if (const auto it = m_waiting.find(seq); it != m_waiting.end()) {
        const ConnectionId conn = it->second;
        m_waiting.erase(it);
        m_core->ClusterProposalDone(conn, true);
    }
}

void RedisBus::RequestSnapshot() {
    // At most one snapshot is in flight, and it needs a connected command link.
    if (m_snapshotPending || !m_command || !m_command->isConnected())
        return;
    m_snapshotPending = true;
    m_ready = false;
    // This is a fresh candidate epoch. The reply's first element is the epoch Redis holds, which
    // OnSnapshot compares with the last one seen.
    const std::string epoch =
        m_node + "-" + std::to_string(QRandomGenerator::global()->generate64());
    Eval({"snapshot", epoch}, [this](const redisReply* r) { OnSnapshot(r); });
}

void RedisBus::OnSnapshot(const redisReply* r) {
    if (!r)
        return;  // the connection went; it is loaded again once back
    m_snapshotPending = false;
    // The expected reply is [epoch, last event number, users as flat name/value pairs, rooms as
    // flat name/member-list pairs]. Anything else is logged and handled like a lost link, with a
    // full reconnect and reload.
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 4 ||
        r->element[2]->type != REDIS_REPLY_ARRAY || r->element[3]->type != REDIS_REPLY_ARRAY) {
        Log(true, "Redis answered the view with something else: " +
                      std::string(r->type == REDIS_REPLY_ERROR ? Text(r) : "?"));
        OnLinkDown(QStringLiteral("bad answer"));
        return;
    }
    const std::string epoch(Text(r->element[0]));
    // The first snapshot simply adopts the epoch it finds.
    if (!m_epoch.empty() && epoch != m_epoch) {
        // Redis lost what it held (restarted empty): this node's users and their places in
        // the rooms go back first.
        m_epoch = epoch;
        Restore();
        return;
    }
    m_epoch = epoch;
    ClusterSnapshot view;
    const redisReply* users = r->element[2];
    for (std::size_t i = 0; i + 1 < users->elements; i += 2) {
        // Each user value splits into four newline-separated fields; an entry that does not is
        // skipped.
        const auto f = Split(Text(users->element[i + 1]), 4);
        if (f.size() != 4)
            continue;
        view.users.push_back({std::string(Text(users->element[i])), std::string(f[2]),
                              std::string(f[3]), std::string(f[0]), ConnectionId(Number(f[1]))});
    }
    const redisReply* rooms = r->element[3];
    for (std::size_t i = 0; i + 1 < rooms->elements; i += 2) {
        ClusterSnapshot::Room room{std::string(Text(rooms->element[i])), {}};
        const redisReply* members = rooms->element[i + 1];
        // A room whose member list is not an array is read as empty.
        for (std::size_t m = 0; members->type == REDIS_REPLY_ARRAY && m < members->elements; ++m)
            room.members.emplace_back(Text(members->element[m]));
        view.rooms.push_back(std::move(room));
    }
    // Events are applied from the one after this number.
    m_lastSeq = Number(Text(r->element[1]));
    m_ready = true;
    if (m_wasDown) {
        Log(false, "connected to Redis at " + m_address.host + ":" +
                       std::to_string(m_address.port) + " as node " + m_node);
        m_wasDown = false;
    }
    // The lease is renewed at once and then on every tick of m_renew.
    Renew();
    m_renew.start();
    m_core->ApplyClusterSnapshot(view);
    // Changes the view already holds are done; later ones wait for their events.
    std::vector<ConnectionId> done;
    // The loop stops at the first number past m_lastSeq, relying on m_waiting iterating in
    // ascending event order.
    for (auto it = m_waiting.begin(); it != m_waiting.end() && it->first <= m_lastSeq;) {
        done.push_back(it->second);
        it = m_waiting.erase(it);
    }
    for (const ConnectionId conn : done)
        m_core->ClusterProposalDone(conn, true);
    // Moved out before replay so that events buffered by a new snapshot request stay apart. The
    // m_ready check stops replay once a gap has asked for that snapshot.
    auto buffered = std::move(m_buffered);
    m_buffered.clear();
    for (const auto& [seq, e] : buffered)
        if (m_ready)
            Apply(seq, e);
    // Queued proposals are sent in order. One whose link drops goes back into m_queued.
    auto queued = std::move(m_queued);
    m_queued.clear();
    for (const ClusterEvent& e : queued)
        SendProposal(e);
}

void RedisBus::Restore() {
    const ClusterSnapshot mine = m_core->ClusterState();
    // The layout is "restore", node and user count, five fields per user, room count, then name,
    // member count and members per room, and last the lease in milliseconds.
    std::vector<std::string> args{"restore", m_node, std::to_string(mine.users.size())};
    for (const ClusterSnapshot::User& u : mine.users) {
        args.push_back(u.node);
        args.push_back(u.account);
        args.push_back(std::to_string(u.conn));
        args.push_back(u.nickname);
        args.push_back(u.mail);
    }
    args.push_back(std::to_string(mine.rooms.size()));
    for (const ClusterSnapshot::Room& room : mine.rooms) {
        args.push_back(room.name);
        args.push_back(std::to_string(room.members.size()));
        args.insert(args.end(), room.members.begin(), room.members.end());
    }
    args.push_back(std::to_string(kLeaseMs));  // the lease of the nodes it names
    // This node's lease key is set first, as Renew does.
    m_command->Command({"SET", m_prefix + ":lease:" + m_node, "1", "PX", std::to_string(kLeaseMs)});
    Log(false, "Redis lost the shared view; giving back the " + std::to_string(mine.users.size()) +
                   " users and " + std::to_string(mine.rooms.size()) + " rooms this node knew");
    // Events arriving before the restore answers are buffered; the snapshot that follows decides
    // which of them still apply.
    m_snapshotPending = true;
    Eval(args, [this](const redisReply* r) {
        if (!r)
            return;
        m_snapshotPending = false;
        RequestSnapshot();
    });
}

void RedisBus::Eval(const std::vector<std::string>& args,
                    const std::function<void(const redisReply*)>& done) {
    // m_prefix is the script's single key, and the arguments follow it.
    std::vector<std::string_view> words{"EVAL", kClusterScript, "1", m_prefix};
    if (!m_scriptSha.empty())
        words = {"EVALSHA", m_scriptSha, "1", m_prefix};
    words.insert(words.end(), args.begin(), args.end());
    // When the command cannot be sent, done sees null, just as when the link drops later.
    if (!m_command->Command(words, done))  // a copy: called here when it could not be sent
        done(nullptr);
}

void RedisBus::Propose(const ClusterEvent& event) {
    if (!m_ready) {
        m_queued.push_back(event);  // carried out once the view is loaded again
        return;
    }
    SendProposal(event);
}

void RedisBus::SendProposal(const ClusterEvent& e) {
    // The layout is op, node, conn and account; then the nickname for login and nickname, or else
    // the room; then mail; then the room again only for login. A login sends "login", node, conn,
    // account, nickname, mail, room.
    Eval({OpOf(e.kind), e.node, std::to_string(e.conn), e.account,
          e.kind == ClusterEventKind::Login || e.kind == ClusterEventKind::Nickname ? e.nickname
                                                                                    : e.room,
          e.mail, e.kind == ClusterEventKind::Login ? e.room : std::string()},
         [this, e](const redisReply* r) {
             if (!r) {
                 m_queued.push_back(e);  // the connection went: again once it is back
                 return;
             }
             if (r->type == REDIS_REPLY_ERROR)
                 Log(true, "a change was refused by Redis: " + std::string(Text(r)));
             // An integer is the number of the event the change produced, and 0 or any other reply
             // means refused. A number already applied (for example through a snapshot) is
             // confirmed at once; a later one waits in m_waiting for Apply or the next snapshot.
             const std::int64_t seq = r->type == REDIS_REPLY_INTEGER ? r->integer : 0;
             if (seq == 0)
                 m_core->ClusterProposalDone(e.conn, false);
             else if (seq <= m_lastSeq)
                 m_core->ClusterProposalDone(e.conn, true);
             else
                 m_waiting[seq] = e.conn;
         });
}

void RedisBus::Publish(const std::string& channel, const std::string& payload, ConnectionId from) {
    // from is the sending connection, and 0 means nobody is to be told.
    const bool sent =
        m_command &&
        m_command->Command({"PUBLISH", channel, payload}, [this, from](const redisReply* r) {
            // Nobody heard it (that node is gone) or the
            // connection went first: the sender is told.
            if (from != 0 && (!r || (r->type == REDIS_REPLY_INTEGER && r->integer == 0)))
                m_core->NotifyUndelivered(from);
        });
    if (!sent && from != 0)
        m_core->NotifyUndelivered(from);
}

void RedisBus::SendToUser(const std::string& node, std::string_view account,
                          std::string_view message, ConnectionId from) {
    // OnMessage splits at the first newline after the account, so the message itself may hold
    // newlines.
    std::string payload = "U\n" + m_node + "\n";
    payload.append(account).append("\n").append(message);
    Publish(m_prefix + ":node:" + node, payload, from);
}

void RedisBus::SendToRoom(const std::string& node, std::string_view room, std::string_view sender,
                          std::string_view message, ConnectionId from) {
    std::string payload = "R\n" + m_node + "\n";
    payload.append(room).append("\n").append(sender).append("\n").append(message);
    Publish(m_prefix + ":node:" + node, payload, from);
}

void RedisBus::SendToAll(std::string_view message, ConnectionId from) {
    std::string payload = "B\n" + m_node + "\n";
    payload.append(message);
    // Every node hears the shared channel, this one included, and OnMessage drops this node's own
    // copy.
    Publish(m_allChannel, payload, from);
}

void RedisBus::Kick(const std::string& node, std::string_view account) {
    std::string payload = "K\n" + m_node + "\n";
    payload.append(account);
    Publish(m_prefix + ":node:" + node, payload, 0);
}

void RedisBus::Renew() {
    // m_renew is stopped on link loss, so renewals run only while the view is loaded.
    if (!m_ready)
        return;
    m_command->Command({"SET", m_prefix + ":lease:" + m_node, "1", "PX", std::to_string(kLeaseMs)});
    m_command->Command({"SADD", m_prefix + ":nodes", m_node});
    // The integer reply counts the users taken off line because their nodes had no lease.
    Eval({"reap", m_node}, [this](const redisReply* r) {
        if (r && r->type == REDIS_REPLY_INTEGER && r->integer > 0)
            Log(false,
                "took " + std::to_string(r->integer) + " users of nodes without a lease off line");
    });
}

}  // namespace chat::server
