chat_add_fuzzer(fuzz_server_requests ${CMAKE_CURRENT_LIST_DIR}/fuzz_server_requests.cpp
    Chat::Server)
