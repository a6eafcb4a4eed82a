# Helpers shared by every folder.

option(CHAT_WARNINGS_AS_ERRORS
       "A compiler warning in a library or program of the product fails the build" ON)

# chat_warnings(<target>)
# The product's own code (the libraries and the programs) builds without a single warning
# of -Wall -Wextra, with g++ as with clang; CHAT_WARNINGS_AS_ERRORS keeps it so. Tests,
# benchmarks and fuzz targets get -Wall -Wextra from the top-level CMakeLists.txt.
function(chat_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(CHAT_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# chat_add_library(<target> <alias> <sources>...)
# One library per folder, reachable as Chat::<Name>; its folder is on the include path
# of everything that links it.
function(chat_add_library target alias)
    add_library(${target} STATIC ${ARGN})
    add_library(${alias} ALIAS ${target})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    chat_warnings(${target})
endfunction()

# chat_add_text_table(<target> <table> <header> <namespace>)
# Turns a table of UTF-8 texts (see text/texts.tsv) into <header>, constants of their code
# page 950 bytes in <namespace>, made in the build tree by chat-text-table whenever the table
# changes. The header's folder is on the include path of everything that links <target>.
# A text that code page 950 cannot encode fails the build with its line in the table.
function(chat_add_text_table target table header namespace)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/generated)
    get_filename_component(table ${table} ABSOLUTE)
    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${table})
    add_custom_command(
        OUTPUT ${folder}/${header}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND chat-text-table ${shown} ${folder}/${header} ${namespace}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        DEPENDS ${table} chat-text-table
        COMMENT "Making ${header} from ${shown}"
        VERBATIM)
    target_sources(${target} PRIVATE ${folder}/${header})
    target_include_directories(${target} PUBLIC ${folder})
endfunction()

# chat_sanitizer_defaults(<target> [GUI] [PROGRAM])
# In a CHAT_SANITIZE build, gives an executable its own sanitizer settings
# (cmake/SanitizerDefaults.cpp): leaks are checked unless it shows widgets (GUI); a PROGRAM
# that tests start as a child writes its reports where ./test finds them. Does nothing in
# other builds.
function(chat_sanitizer_defaults target)
    if(NOT CHAT_SANITIZE)
        return()
    endif()
    cmake_parse_arguments(ARG "GUI;PROGRAM" "" "" ${ARGN})
    set(leaks 1)
    if(ARG_GUI)
        set(leaks 0)
    endif()
    set(program 0)
    if(ARG_PROGRAM)
        set(program 1)
    endif()
    set(objects chat_sanitizer_defaults_${leaks}${program})
    if(NOT TARGET ${objects})
        add_library(${objects} OBJECT ${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp)
        target_compile_definitions(${objects} PRIVATE
            CHAT_SANITIZE_LEAKS=${leaks} CHAT_SANITIZE_PROGRAM=${program})
        # The runtime calls these before its shadow memory exists; instrumented code
        # would crash there.
        target_compile_options(${objects} PRIVATE -fno-sanitize=all)
    endif()
    # Objects, not an archive: nothing refers to these functions, so the linker would
    # leave them out of a static library.
    target_link_libraries(${target} PRIVATE ${objects})
endfunction()

# chat_add_test(<name> SOURCES <files>... [LIBS <targets>...] [GUI] [TIMEOUT <seconds>])
# A GoogleTest executable registered with CTest, one CTest case per test. GUI tests get a
# QApplication on the offscreen platform, the others a QCoreApplication; in a sanitizer
# build the others also have their leaks checked. Each case may run for TIMEOUT seconds
# (120 unless told). Every test links the support without widgets (Chat::TestSupport,
# tests/support); the GUI parts of that support are named in LIBS where needed.
function(chat_add_test name)
    cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE chat_test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE chat_test_main)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Chat::TestSupport GTest::gtest GTest::gmock)
    if(ARG_GUI)
        chat_sanitizer_defaults(${name} GUI)
    else()
        chat_sanitizer_defaults(${name})
    endif()
    target_compile_definitions(${name} PRIVATE CHAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CHAT_BINARY_DIR=${PROJECT_BINARY_DIR}"
                   TIMEOUT ${ARG_TIMEOUT})
endfunction()
