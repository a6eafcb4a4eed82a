# Helpers shared by every folder.

# chat_add_library(<target> <alias> <sources>...)
# One library per folder, reachable as Chat::<Name>; its folder is on the include path
# of everything that links it.
function(chat_add_library target alias)
    add_library(${target} STATIC ${ARGN})
    add_library(${alias} ALIAS ${target})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# chat_add_test(<name> SOURCES <files>... [LIBS <targets>...] [GUI] [TIMEOUT <seconds>])
# A GoogleTest executable registered with CTest, one CTest case per test. GUI tests get a
# QApplication on the offscreen platform, the others a QCoreApplication. Each case may run
# for TIMEOUT seconds (120 unless told).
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
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE CHAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CHAT_BINARY_DIR=${PROJECT_BINARY_DIR}"
                   TIMEOUT ${ARG_TIMEOUT})
endfunction()
