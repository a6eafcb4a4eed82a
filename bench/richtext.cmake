if(CHAT_GUI)
    chat_add_bench(bench_transcript ${CMAKE_CURRENT_LIST_DIR}/TranscriptBench.cpp
        LIBS Chat::RichText)
    target_compile_definitions(bench_transcript PRIVATE CHAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
