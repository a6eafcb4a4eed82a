#pragma once
// One client of ServerCore, and a piece of its work, as its two source files (ServerCore.cpp,
// ServerCluster.cpp) see it. Not for anybody else: the core's users know connections by their ids.

#include "ServerCore.h"

namespace chat::server {

struct ServerCore::Client {
    ConnectionId id;
    std::string peer;
    StreamFramer framer{&IsFlatRequest};  // frames every keyword
    Stage stage = Stage::Greeted;
    std::optional<std::string> pendingAccount;  // from USER, waiting for PASS
    std::string account, nickname, mail;        // once logged in
    bool waiting = false;     // a password of this client is being hashed, or a change of it
                              // waits for the cluster: its input waits
    bool processing = false;  // ProcessInput is running for it
    bool closing = false;     // closed; removed when the current work is done
    std::size_t dropped = 0;  // malformed requests the framer has skipped
    ChainStep chain = ChainStep::Idle;
    bool chainAgain = false;  // lists changed while the chain was under way
    // In a cluster: a user of another node (or one of this node on its way out), without a
    // connection here; `node` says where it is.
    bool remote = false;
    bool loggingIn = false;  // its login waits for the cluster's answer
    ClusterEvent claim;      // that login, tried again while the account is held
    int claimTries = 0;
    bool clusterGone = false;  // the cluster has already taken it off line
    std::string node;
};

// Every entry point of the core is one piece of work; they may nest (a hash result that
// resumes input). A client closed during a piece is only marked: it leaves the lists, the
// rooms and m_clients when the outermost piece ends. So no loop over clients or room
// members sees one of them vanish, whatever a Send() or a handler does on the way, and a
// Client& stays valid until the piece is done.
class ServerCore::Work {
public:
    explicit Work(ServerCore& core) : m_core(core) { ++m_core.m_workDepth; }
    ~Work() {
        if (--m_core.m_workDepth == 0)
            m_core.RemoveClosed();
    }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

private:
    ServerCore& m_core;
};

}  // namespace chat::server
