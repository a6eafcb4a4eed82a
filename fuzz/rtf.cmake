# The RTF reader, colour-table replacement and group balancing on arbitrary bytes.
chat_add_fuzzer(fuzz_rtf_reader ${CMAKE_CURRENT_SOURCE_DIR}/RtfReaderFuzz.cpp Chat::Rtf)
