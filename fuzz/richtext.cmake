# The transcript operations on hostile message bodies: colour-table merge, message append,
# the marker scan with picture lookup, picture groups to markers, and plain-text reading.
chat_add_fuzzer(fuzz_transcript ${CMAKE_CURRENT_LIST_DIR}/TranscriptFuzz.cpp Chat::RichTextCore)
