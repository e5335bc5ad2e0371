# quillan_add_test(NAME SOURCES file... LIBS lib... [GUI])
# One test executable, run by ctest with a fixed locale, offscreen Qt and a private
# runtime folder, so that no test depends on the machine's or the user's settings.
set(QUILLAN_TEST_RUNTIME_DIR ${PROJECT_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${QUILLAN_TEST_RUNTIME_DIR})
file(CHMOD ${QUILLAN_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(QUILLAN_TEST_ENVIRONMENT "LC_ALL=C;LANG=C;QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${QUILLAN_TEST_RUNTIME_DIR}")

function(quillan_add_test name)
    cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    if(NOT T_GUI)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_compile_definitions(${name} PRIVATE
        QUILLAN_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
        QUILLAN_CORPUS="${PROJECT_SOURCE_DIR}/../shared/corpus/rtf"
        QUILLAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${QUILLAN_TEST_ENVIRONMENT}"
        TIMEOUT 600)
endfunction()

# quillan_rerun_test(NAME SUFFIX VAR=VALUE...)
# Runs an existing test executable once more as NAME_SUFFIX, with extra environment variables.
function(quillan_rerun_test name suffix)
    add_test(NAME ${name}_${suffix} COMMAND ${name})
    set_tests_properties(${name}_${suffix} PROPERTIES
        ENVIRONMENT "${QUILLAN_TEST_ENVIRONMENT};${ARGN}"
        TIMEOUT 600)
endfunction()

# quillan_add_script_test(NAME COMMAND program arg... [DEPENDS target...])
# A test run by a program other than a test executable (a script), with the same environment.
function(quillan_add_script_test name)
    cmake_parse_arguments(T "" "" "COMMAND;DEPENDS" ${ARGN})
    add_test(NAME ${name} COMMAND ${T_COMMAND})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${QUILLAN_TEST_ENVIRONMENT}"
        TIMEOUT 600)
endfunction()
