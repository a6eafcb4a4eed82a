// The PostgreSQL and Redis servers that tests start for themselves: they come up on a
// loopback port, come back on the same port and data after a stop, and are gone after
// their owner is.

#include "FreePort.h"
#include "PostgresProcess.h"
#include "RedisProcess.h"
#include "WaitUntil.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using chat::testing::PostgresProcess;
using chat::testing::RedisProcess;
using chat::testing::WaitUntil;

// True when a TCP connection to the loopback port succeeds within ten seconds; the tests use false
// to show that nothing listens there.
bool Accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(10000);
}

// Redis answers PING with +PONG.
QByteArray RedisPing(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("PING\r\n");
    QByteArray reply;
    // Reads in 50 ms steps until a full line has arrived or the connection is gone, so the reply
    // may be partial or empty.
    WaitUntil([&] {
        socket.waitForReadyRead(50);
        reply += socket.readAll();
        return reply.contains("\r\n") || socket.state() != QAbstractSocket::ConnectedState;
    });
    return reply;
}

TEST(TestServicesTest, PostgresKeepsItsDataAndPortAcrossARestart) {
    // The port is kept outside the block so it can be probed after the PostgresProcess has been
    // destroyed.
    quint16 port = 0;
    {
        PostgresProcess postgres;
        ASSERT_TRUE(postgres.Start()) << postgres.error().toStdString();
        port = postgres.port();
        EXPECT_TRUE(
            postgres.Url().startsWith(QStringLiteral("postgresql://chat@127.0.0.1:%1/").arg(port)));
        // The statements are expected to print nothing; the row is read back after the restart to
        // show the data survived.
        ASSERT_EQ(postgres.Psql("CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('x')"), "")
            << postgres.error().toStdString();

        ASSERT_TRUE(postgres.Stop()) << postgres.error().toStdString();
        EXPECT_FALSE(Accepts(port));
        // Starting again must reuse both the port and the data of the first start.
        ASSERT_TRUE(postgres.Start()) << postgres.error().toStdString();
        EXPECT_EQ(postgres.port(), port);
        EXPECT_EQ(postgres.Psql("SELECT v FROM kept").trimmed(), "x")
            << postgres.error().toStdString();
    }
    EXPECT_FALSE(Accepts(port)) << "the server outlived its owner";
}

TEST(TestServicesTest, RedisComesBackOnItsPort) {
    // Unlike the PostgreSQL test, only the port and an answer to PING are checked across the
    // restart, not stored data.
    quint16 port = 0;
    {
        RedisProcess redis;
        ASSERT_TRUE(redis.Start()) << redis.error().toStdString();
        port = redis.port();
        EXPECT_EQ(redis.Url(), QStringLiteral("redis://127.0.0.1:%1").arg(port));
        EXPECT_EQ(RedisPing(port), "+PONG\r\n");

        ASSERT_TRUE(redis.Stop());
        EXPECT_FALSE(Accepts(port));
        ASSERT_TRUE(redis.Start()) << redis.error().toStdString();
        EXPECT_EQ(redis.port(), port);
        EXPECT_EQ(RedisPing(port), "+PONG\r\n");
    }
    // Leaving the block destroys the RedisProcess, which must have stopped its server.
    EXPECT_FALSE(Accepts(port)) << "the server outlived its owner";
}

}  // namespace
