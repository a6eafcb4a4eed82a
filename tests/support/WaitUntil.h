#pragma once
// The one way tests wait: the event loop runs until a condition holds, so sockets, child
// processes and timers of the test keep working meanwhile; nothing sleeps.

#include <functional>

namespace chat::testing {

// Runs the event loop until `done` holds or `timeoutMs` passes; returns whether `done`
// held. The timeout only ends a wait that would otherwise never end: it decides nothing.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace chat::testing
