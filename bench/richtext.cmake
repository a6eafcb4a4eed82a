if(CHAT_GUI)
    chat_add_bench(bench_transcript ${CMAKE_CURRENT_LIST_DIR}/TranscriptBench.cpp
        LIBS Chat::RichText)
    target_compile_definitions(bench_transcript PRIVATE CHAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
if(CHAT_GUI)
    chat_add_bench(bench_colour_merge ${CMAKE_CURRENT_LIST_DIR}/ColorMergeBench.cpp
        LIBS Chat::RichText)
endif()
