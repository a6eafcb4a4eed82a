#include "RedisLink.h"

#include <QSocketNotifier>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <strings.h>

namespace chat::server {

namespace {

// What a command waits with. A subscription's stays with the link (it is called for every
// message), any other's goes with its one reply.
struct Pending {
    RedisLink* link;
    RedisLink::ReplyHandler handler;
    bool persistent;
};

}  // namespace

RedisLink::RedisLink(QObject* parent) : QObject(parent) {}

RedisLink::~RedisLink() {
    if (m_context) {
        redisAsyncContext* context = m_context;
        m_context = nullptr;  // the handlers see a link that is going: they are not called
        context->data = nullptr;
        redisAsyncFree(context);
    }
    FreeSubscriptions();
}

void RedisLink::FreeSubscriptions() {
    for (void* p : m_subscriptions)
        delete static_cast<Pending*>(p);
    m_subscriptions.clear();
}

bool RedisLink::Connect(const std::string& host, int port, std::string& error) {
    if (m_context) {
        error = "already connected";
        return false;
    }
    redisAsyncContext* context = redisAsyncConnect(host.c_str(), port);
    if (!context) {
        error = "out of memory";
        return false;
    }
    if (context->err) {
        error = context->errstr;
        redisAsyncFree(context);
        return false;
    }
    m_context = context;
    context->data = this;
    context->ev.data = this;
    context->ev.addRead = &RedisLink::AddRead;
    context->ev.delRead = &RedisLink::DelRead;
    context->ev.addWrite = &RedisLink::AddWrite;
    context->ev.delWrite = &RedisLink::DelWrite;
    context->ev.cleanup = &RedisLink::Cleanup;
    redisAsyncSetConnectCallback(context, &RedisLink::OnConnect);
    redisAsyncSetDisconnectCallback(context, &RedisLink::OnDisconnect);
    // The connection is known to be made when the socket can be written.
    AddWrite(this);
    return true;
}

bool RedisLink::Command(const std::vector<std::string_view>& words, ReplyHandler handler) {
    if (!m_context || words.empty())
        return false;
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    argv.reserve(words.size());
    lengths.reserve(words.size());
    for (const std::string_view w : words) {
        argv.push_back(w.data());
        lengths.push_back(w.size());
    }
    const bool persistent =
        words[0].size() == 9 && ::strncasecmp(words[0].data(), "SUBSCRIBE", 9) == 0;
    auto* pending = new Pending{this, std::move(handler), persistent};
    if (redisAsyncCommandArgv(m_context, &RedisLink::OnReply, pending, int(argv.size()),
                              argv.data(), lengths.data()) != REDIS_OK) {
        delete pending;
        return false;
    }
    if (persistent)
        m_subscriptions.push_back(pending);
    return true;
}

void RedisLink::Disconnect() {
    if (m_context)
        redisAsyncDisconnect(m_context);
}

void RedisLink::OnReply(redisAsyncContext* context, void* reply, void* privdata) {
    auto* pending = static_cast<Pending*>(privdata);
    const bool going = context->data == nullptr;
    if (!going && pending->handler)
        pending->handler(static_cast<const redisReply*>(reply));
    // A subscription's handler is called with a null reply once per channel when the
    // connection goes; the link frees it after the last of them (Lost).
    if (!pending->persistent)
        delete pending;
}

void RedisLink::OnConnect(const redisAsyncContext* context, int status) {
    auto* link = static_cast<RedisLink*>(context->data);
    if (!link)
        return;
    if (status != REDIS_OK) {
        // hiredis frees the context after this callback.
        link->m_context = nullptr;
        link->Lost(QString::fromUtf8(context->errstr));
        return;
    }
    link->m_connected = true;
    emit link->connected();
}

void RedisLink::OnDisconnect(const redisAsyncContext* context, int status) {
    auto* link = static_cast<RedisLink*>(context->data);
    if (!link)
        return;
    link->m_context = nullptr;  // freed by hiredis after this callback
    link->Lost(status == REDIS_OK ? QStringLiteral("disconnected")
                                  : QString::fromUtf8(context->errstr));
}

void RedisLink::Lost(const QString& why) {
    m_connected = false;
    FreeSubscriptions();
    emit disconnected(why);
}

// The hooks hiredis calls to have its descriptor watched. A notifier may be dropped from
// inside its own signal (a read that finds the connection closed), so it goes later.
void RedisLink::AddRead(void* data) {
    auto* link = static_cast<RedisLink*>(data);
    if (!link->m_read) {
        link->m_read = new QSocketNotifier(link->m_context->c.fd, QSocketNotifier::Read, link);
        connect(link->m_read, &QSocketNotifier::activated, link, [link] {
            if (link->m_context)
                redisAsyncHandleRead(link->m_context);
        });
    }
    link->m_read->setEnabled(true);
}

void RedisLink::DelRead(void* data) {
    if (auto* link = static_cast<RedisLink*>(data); link->m_read)
        link->m_read->setEnabled(false);
}

void RedisLink::AddWrite(void* data) {
    auto* link = static_cast<RedisLink*>(data);
    if (!link->m_write) {
        link->m_write = new QSocketNotifier(link->m_context->c.fd, QSocketNotifier::Write, link);
        connect(link->m_write, &QSocketNotifier::activated, link, [link] {
            if (link->m_context)
                redisAsyncHandleWrite(link->m_context);
        });
    }
    link->m_write->setEnabled(true);
}

void RedisLink::DelWrite(void* data) {
    if (auto* link = static_cast<RedisLink*>(data); link->m_write)
        link->m_write->setEnabled(false);
}

void RedisLink::Cleanup(void* data) {
    auto* link = static_cast<RedisLink*>(data);
    for (QSocketNotifier** n : {&link->m_read, &link->m_write}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
}

}  // namespace chat::server
