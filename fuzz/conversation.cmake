# Message-file open: the size cap, the cut at the first zero byte, the RTF check, and the
# markers and pictures of what the viewer then shows. The windows are not needed for that,
# so the byte-level part is built here on its own.
chat_add_fuzzer(fuzz_message_file ${CMAKE_CURRENT_LIST_DIR}/MessageFileFuzz.cpp Chat::RichTextCore)
target_sources(fuzz_message_file PRIVATE ${PROJECT_SOURCE_DIR}/conversation/MessageFileBytes.cpp)
target_include_directories(fuzz_message_file PRIVATE ${PROJECT_SOURCE_DIR}/conversation)
