# The stream framer, the element parser and the dispatcher with the session state and the
# window interfaces behind it.
chat_add_fuzzer(fuzz_session ${CMAKE_CURRENT_LIST_DIR}/SessionFuzz.cpp Chat::SessionFakes)
