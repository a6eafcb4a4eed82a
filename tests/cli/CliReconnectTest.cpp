// chat-cli --reconnect against the real server: a server that dies and comes back on the
// same port gets the client back, logged in, in the rooms it was in, with what was typed
// meanwhile carried out; a server that says goodbye ends the client as without the option.
#include "CliProcess.h"
#include "HeadlessClient.h"
#include "ServerProcess.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace chat::testing;
using chat::server::test::ServerProcess;

namespace {

bool Names(const QJsonObject& event, const char* kind, const QString& name) {
    return event["event"] == kind && event["names"].toArray().contains(name);
}

// chat-cli's command line for alice, registered at `port`, reconnecting.
QStringList AliceWithReconnect(quint16 port) {
    return {"--port", QString::number(port), "--account",  "alice", "--password",
            "pw",     "--register",          "--reconnect"};
}

TEST(CliReconnectTest, ADeadServerComingBackGetsTheClientBackInItsRooms) {
    QTemporaryDir dir;
    auto server = std::make_unique<ServerProcess>();
    const quint16 port = server->Start(dir.filePath("accounts.db"));
    ASSERT_NE(port, 0);
    CliProcess alice(AliceWithReconnect(port));
    ASSERT_TRUE(alice.WaitForEvent("login")) << alice.Transcript();
    alice.Line("/create lobby");
    ASSERT_TRUE(alice.WaitFor([](const QJsonObject& e) { return Names(e, "members", "alice"); }))
        << alice.Transcript();

    // Killed, the server says nothing: the connection is simply gone.
    ::kill(pid_t(server->m_process.processId()), SIGKILL);
    ASSERT_TRUE(server->WaitExit());
    const auto reconnecting = alice.WaitForEvent("reconnecting");
    ASSERT_TRUE(reconnecting) << alice.Transcript();
    EXPECT_EQ((*reconnecting)["attempt"].toInt(), 1);
    EXPECT_GE((*reconnecting)["delay_ms"].toInt(), 800);
    EXPECT_LE((*reconnecting)["delay_ms"].toInt(), 1200);
    alice.Line("/create typed-meanwhile");

    server = std::make_unique<ServerProcess>();
    ASSERT_EQ(server->Start(dir.filePath("accounts.db"), {}, port), port)
        << server->m_stderr.data();
    const auto login =
        alice.WaitFor([](const QJsonObject& e) { return e["event"] == "login"; }, 30000);
    ASSERT_TRUE(login) << alice.Transcript();
    EXPECT_TRUE((*login)["ok"].toBool());
    // The room is made again (the new server has none), then the line typed while away
    // runs; alice is a member of both.
    EXPECT_TRUE(alice.WaitFor([](const QJsonObject& e) {
        return Names(e, "rooms", "lobby") && Names(e, "rooms", "typed-meanwhile");
    })) << alice.Transcript();
    for (const char* room : {"lobby", "typed-meanwhile"})
        EXPECT_TRUE(alice.WaitFor([room](const QJsonObject& e) {
            return e["room"] == room && Names(e, "members", "alice");
        })) << room
            << alice.Transcript();

    alice.Line("/quit");
    EXPECT_EQ(alice.WaitForExit(), 0);
}

TEST(CliReconnectTest, WhatEndsTheClientWithoutTheOptionStillDoes) {
    QTemporaryDir dir;
    ServerProcess server;
    const quint16 port = server.Start(dir.filePath("accounts.db"));
    ASSERT_NE(port, 0);
    CliProcess alice(AliceWithReconnect(port));
    ASSERT_TRUE(alice.WaitForEvent("login")) << alice.Transcript();
    server.m_process.terminate();  // "Server Logout." first
    const auto closed = alice.WaitForEvent("closed");
    ASSERT_TRUE(closed) << alice.Transcript();
    EXPECT_EQ((*closed)["reason"].toString(), "server-logout");
    EXPECT_EQ(alice.WaitForExit(), 4);
    for (const QJsonObject& e : alice.events())
        EXPECT_NE(e["event"].toString(), "reconnecting");
}

TEST(CliReconnectTest, ASignalWhileWaitingEndsAtOnce) {
    QTemporaryDir dir;
    auto server = std::make_unique<ServerProcess>();
    const quint16 port = server->Start(dir.filePath("accounts.db"));
    ASSERT_NE(port, 0);
    CliProcess alice(AliceWithReconnect(port));
    ASSERT_TRUE(alice.WaitForEvent("login")) << alice.Transcript();
    server.reset();  // killed
    ASSERT_TRUE(alice.WaitForEvent("reconnecting")) << alice.Transcript();
    ::kill(pid_t(alice.pid()), SIGTERM);
    const auto closed = alice.WaitForEvent("closed");
    ASSERT_TRUE(closed) << alice.Transcript();
    EXPECT_EQ((*closed)["reason"].toString(), "signal");
    EXPECT_EQ(alice.WaitForExit(), 0);
}

TEST(CliReconnectTest, PausesGrowToAMinuteWithASpread) {
    struct Row {
        int attempt;
        double spread;
        int ms;
    };
    const Row rows[] = {{1, 0, 1000},  {2, 0, 2000},   {3, 0, 4000},  {6, 0, 32000},
                        {7, 0, 60000}, {40, 0, 60000}, {1, -1, 800},  {1, 1, 1200},
                        {7, 1, 60000}, {3, 5, 4800},   {7, -1, 48000}};
    for (const Row& r : rows)
        EXPECT_EQ(chat::ReconnectDelayMs(r.attempt, r.spread), r.ms)
            << r.attempt << " " << r.spread;
}

}  // namespace
