#pragma once
// The Lua script that keeps the shared view of a cluster in Redis (see ClusterScript.cpp
// for its keys and operations).

namespace chat::server {

extern const char* const kClusterScript;

}  // namespace chat::server
