/*
 * Starts a program, waits up to the timeout, and returns its exit status with both output streams;
 * a program still running at the timeout is killed.
 */
#include "RunProgram.h"

#include <QProcess>

namespace chat::testing {

ProgramRun RunProgram(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        // After a timeout the result keeps status -1 and empty output.
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

}  // namespace chat::testing
