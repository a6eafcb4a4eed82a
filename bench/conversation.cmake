# Conversation windows: showing one more message in a window that already shows many.
if(TARGET Chat::Conversation)
    chat_add_bench(bench_conversation ${CMAKE_CURRENT_SOURCE_DIR}/ConversationBench.cpp
        LIBS Chat::Conversation)
    target_compile_definitions(bench_conversation PRIVATE CHAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
# The message viewer opening a large message file: how long the window does not answer.
if(TARGET Chat::Conversation)
    chat_add_bench(bench_file_open ${CMAKE_CURRENT_SOURCE_DIR}/FileOpenBench.cpp
        LIBS Chat::Conversation)
    target_compile_definitions(bench_file_open PRIVATE CHAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
