#pragma once
// An in-process chat server on a free loopback port with a throw-away database, and
// helpers that bring test clients to a known state.

#include "ChatServer.h"
#include "Protocol.h"
#include "TestClient.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace chat::server::test {

inline const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";
inline const std::string kSucceed = "<STATUS>Login Succeed.</STATUS>";
inline const std::string kError = "<STATUS>Login Error.</STATUS>";
inline const std::string kLogout = "<STATUS>Server Logout.</STATUS>";

// One room's entry in a member list: "<CHAT>room</CHAT><USER>a;b</USER>".
inline std::string Pair(const std::string& room, const std::string& members) {
    return "<CHAT>" + room + "</CHAT><USER>" + members + "</USER>";
}

// The first of `members` creates `room` and the others enter it one after the other, so
// that the member order is theirs; returns once `watcher` sees each step.
inline void FillRoom(const std::string& room, const std::vector<TestClient*>& members,
                     TestClient& watcher) {
    std::string names;
    for (TestClient* member : members) {
        member->Send(names.empty() ? request::CreateRoom(room) : request::EnterRoom(room));
        names += (names.empty() ? "" : ";") + member->account;
        ASSERT_TRUE(watcher.WaitRooms(room, Pair(room, names))) << names;
    }
}

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override { StartServer(); }
    void TearDown() override {
        m_clients.clear();
        m_server.reset();
    }

    // The database is accounts.db in a fresh folder unless `databasePath` says otherwise,
    // or the PostgreSQL database of `accountsUrl`.
    void StartServer(const QString& databasePath = {}, const QString& accountsUrl = {}) {
        ASSERT_TRUE(m_dir.isValid());
        ServerConfig config;
        config.port = 0;
        config.databasePath = databasePath.isEmpty() ? m_dir.filePath("accounts.db") : databasePath;
        config.accountsUrl = accountsUrl;
        config.hashCost = HashCost::Min;
        config.hashThreads = 1;
        // Every test client comes from 127.0.0.1 and some tests take their time to log in;
        // the limits on that have tests of their own, which set them.
        config.limits.maxConnectionsPerAddress = 0;
        config.limits.loginTimeoutSeconds = 0;
        m_server = std::make_unique<ChatServer>(config);
        m_server->SetLogSink(
            [this](LogLevel, const QByteArray& line) { m_log.push_back(line.toStdString()); });
        QString error;
        ASSERT_TRUE(m_server->Start(error)) << error.toStdString();
    }

    // A connected client whose greeting has been taken.
    TestClient& Connect() {
        m_clients.push_back(std::make_unique<TestClient>(m_server->port()));
        TestClient& c = *m_clients.back();
        EXPECT_TRUE(c.connected());
        EXPECT_EQ(c.Next(), kGreeting);
        return c;
    }

    // Registers `name` (password name + "-pw") and answers list chains from then on;
    // returns once its first chain has been handled.
    TestClient& LoggedIn(const std::string& name) {
        TestClient& c = Connect();
        c.account = name;
        c.AutoAck();
        c.Send(request::Registration(name, name + "-pw", "nick-" + name, name + "@example.org"));
        EXPECT_EQ(c.Next(), kSucceed);
        EXPECT_TRUE(WaitUntil([&] { return c.settled() && !c.lists().users.empty(); }));
        return c;
    }

    ServerCore& core() { return m_server->core(); }

    QTemporaryDir m_dir;
    std::unique_ptr<ChatServer> m_server;
    std::vector<std::unique_ptr<TestClient>> m_clients;
    std::vector<std::string> m_log;
};

}  // namespace chat::server::test
