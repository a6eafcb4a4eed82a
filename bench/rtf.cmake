# Rich text: the RTF reader and writer alone, and the rich edit control loading and reading
# a 1 MB transcript.
if(TARGET Chat::Platform)
    chat_add_bench(bench_rtf ${CMAKE_CURRENT_SOURCE_DIR}/RtfBench.cpp LIBS Chat::Platform)
endif()
