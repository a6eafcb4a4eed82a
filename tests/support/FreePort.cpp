/*
 * Listens on port 0 on loopback so the system picks a free port, then returns it as the probe
 * closes.
 */
#include "FreePort.h"

#include <QHostAddress>
#include <QTcpServer>

namespace chat::testing {

quint16 FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

}  // namespace chat::testing
