chat_add_bench(bench_cli_read ${CMAKE_CURRENT_LIST_DIR}/CliReadBench.cpp)
target_compile_definitions(bench_cli_read PRIVATE CHAT_CLI_PROGRAM="$<TARGET_FILE:chat-cli>")
add_dependencies(bench_cli_read chat-cli)
