# Load test of chat-server; see the comment atop server_load.cpp and docs/PERFORMANCE.md.
chat_add_bench(bench_server_load
    ${CMAKE_CURRENT_LIST_DIR}/server_load.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server/LoadDriver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server/LoopbackSocket.cpp
    LIBS Chat::Session)
target_include_directories(bench_server_load PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# --nodes: the Redis of a cluster is read for its command counts.
pkg_check_modules(BenchHiredis REQUIRED IMPORTED_TARGET hiredis)
target_link_libraries(bench_server_load PRIVATE PkgConfig::BenchHiredis)
target_compile_definitions(bench_server_load PRIVATE
    CHAT_SERVER_PROGRAM="$<TARGET_FILE:chat-server>")
add_dependencies(bench_server_load chat-server)

# chat-server beside two IRC servers on one crowded room; see the comment atop
# fanout_compare.cpp and docs/PERFORMANCE.md.
chat_add_bench(bench_fanout_compare ${CMAKE_CURRENT_LIST_DIR}/fanout_compare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server/LoopbackSocket.cpp LIBS Chat::Session)
target_include_directories(bench_fanout_compare PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(bench_fanout_compare PRIVATE
    CHAT_SERVER_PROGRAM="$<TARGET_FILE:chat-server>")
add_dependencies(bench_fanout_compare chat-server)
