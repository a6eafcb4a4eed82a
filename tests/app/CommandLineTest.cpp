// chat-client's command line, read before any window exists: --help and --version answer
// without a display, and anything it does not know is refused with the usage text.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out, err;
};

// chat-client with `arguments` where there is no display at all.
Outcome WithoutDisplay(const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(CHAT_BINARY_DIR "/app/chat-client"), arguments);
    Outcome run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

TEST(ClientCommandLine, AnswersOrRefusesWithoutADisplay) {
    struct Row {
        QStringList arguments;
        int exitCode;
        const char* inOutput;  // on standard output for 0, on standard error otherwise
    };
    const Row rows[] = {
        {{"--help"}, 0, "--server <ADDR>"},
        {{"-h"}, 0, "--no-logs"},
        {{"--version"}, 0, "chat-client " CHAT_VERSION},
        {{"stray"}, 2, "unexpected argument stray"},
        {{"--server", "10.0.0.1", "stray"}, 2, "Usage:"},
        {{"--bogus"}, 2, "Unknown option 'bogus'"},
        {{"--port"}, 2, "Missing value after '--port'"},
        {{"--port", "0"}, 2, "--port needs a number from 1 to 65535"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const Outcome run = WithoutDisplay(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
        const QString& where = row.exitCode == 0 ? run.out : run.err;
        EXPECT_TRUE(where.contains(QString::fromUtf8(row.inOutput))) << where.toStdString();
    }
}

}  // namespace
