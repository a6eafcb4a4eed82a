chat_add_bench(bench_session ${CMAKE_CURRENT_LIST_DIR}/SessionBench.cpp LIBS Chat::Session)
