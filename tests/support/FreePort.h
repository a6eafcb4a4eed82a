#pragma once
// For services a test starts that cannot be told to pick a port themselves and report it.

#include <QtGlobal>

namespace chat::testing {

// A free TCP port on 127.0.0.1 at the time of the call (0 when none could be had). Another
// program may take it before the caller does, so a caller tries again with a new one when
// its first start fails.
quint16 FreeLoopbackPort();

}  // namespace chat::testing
