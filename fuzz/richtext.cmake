# The transcript operations on hostile message bodies: colour-table merge, message append,
# the marker scan with picture lookup, picture groups to markers, and plain-text reading.
chat_add_fuzzer(fuzz_transcript ${CMAKE_CURRENT_LIST_DIR}/TranscriptFuzz.cpp Chat::RichTextCore)
# The address scan of the display on arbitrary text. Links.cpp needs QtCore only, so it is
# built here without the widget library it belongs to.
chat_add_fuzzer(fuzz_links ${CMAKE_CURRENT_LIST_DIR}/LinksFuzz.cpp Qt6::Core)
target_sources(fuzz_links PRIVATE ${PROJECT_SOURCE_DIR}/richtext/Links.cpp)
target_include_directories(fuzz_links PRIVATE ${PROJECT_SOURCE_DIR}/richtext)
