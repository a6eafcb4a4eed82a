if(CHAT_GUI)
    chat_add_bench(bench_startup ${CMAKE_CURRENT_LIST_DIR}/StartupBench.cpp LIBS Chat::MainWnd)
    target_compile_definitions(bench_startup PRIVATE CHAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
if(CHAT_GUI)
    chat_add_bench(bench_burst_response ${CMAKE_CURRENT_LIST_DIR}/BurstResponseBench.cpp
        LIBS Chat::MainWnd)
    target_compile_definitions(bench_burst_response PRIVATE CHAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
