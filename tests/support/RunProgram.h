#pragma once
// Runs a program to its end and keeps what it printed, for tests of command-line tools.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace chat::testing {

struct ProgramRun {
    int status = -1;  // the exit status; -1 when it crashed or did not end in time
    QByteArray out, err;
};

// `timeoutMs` -1: waits as long as it takes.
ProgramRun RunProgram(const QString& program, const QStringList& arguments, int timeoutMs = -1);

}  // namespace chat::testing
