#pragma once
// How long a client waits before it tries again to reach a server it has lost. Both
// clients use it: chat-cli and the desktop client with --reconnect.

namespace chat {

// The pause before reconnect attempt `attempt` (1, 2, ...): one second doubling up to a
// minute, spread by up to a fifth either way (`spread` in [-1, 1]) so that the clients of a
// server that restarts do not all come back at the same moment; never more than a minute.
int ReconnectDelayMs(int attempt, double spread);

// The same with a spread drawn at random.
int RandomReconnectDelayMs(int attempt);

}  // namespace chat
