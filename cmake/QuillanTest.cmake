# quillan_add_test(NAME SOURCES file... LIBS lib... [GUI])
# One test executable, run by ctest with a fixed locale, offscreen Qt and a private
# runtime folder, so that no test depends on the machine's or the user's settings.
set(QUILLAN_TEST_RUNTIME_DIR ${PROJECT_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${QUILLAN_TEST_RUNTIME_DIR})
file(CHMOD ${QUILLAN_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(QUILLAN_TEST_ENVIRONMENT "LC_ALL=C;LANG=C;QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${QUILLAN_TEST_RUNTIME_DIR}")
if(WIN32)
    # Windows takes the temporary folder from the user's settings (Wine from its registry, not
    # from TMP): the tests make their folders in one of their own instead.
    set(QUILLAN_TEST_TEMP ${PROJECT_BINARY_DIR}/test-temp)
    file(MAKE_DIRECTORY ${QUILLAN_TEST_TEMP})
    string(APPEND QUILLAN_TEST_ENVIRONMENT ";QUILLAN_TEST_TEMP=${QUILLAN_TEST_TEMP}")
endif()

function(quillan_add_test name)
    cmake_parse_arguments(T "GUI" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} quillan_testsupport GTest::gtest GTest::gmock)
    if(NOT T_GUI)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_compile_definitions(${name} PRIVATE
        QUILLAN_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
        QUILLAN_CORPUS="${PROJECT_SOURCE_DIR}/../shared/corpus/rtf"
        QUILLAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    if(WIN32)
        target_compile_definitions(${name} PRIVATE
            QUILLAN_STAND_IN_COMPILER="$<TARGET_FILE:quillan_stand_in_compiler>"
            QUILLAN_TEST_CHILD="$<TARGET_FILE:quillan_test_child>")
        add_dependencies(${name} quillan_stand_in_compiler quillan_test_child)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    quillan_test_properties(${name} "${QUILLAN_TEST_ENVIRONMENT}")
endfunction()

# The common properties of a test run; on Windows every test runs between the registry
# snapshot and the check that the real settings are untouched and no test key is left.
function(quillan_test_properties test environment)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 600)
    if(WIN32)
        set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED quillan_registry)
    endif()
endfunction()

# quillan_rerun_test(NAME SUFFIX VAR=VALUE...)
# Runs an existing test executable once more as NAME_SUFFIX, with extra environment variables.
# The Windows build, whose tests run under an emulator, runs each test once: the reruns check
# the narrower scan loops, which are the same code on both systems.
function(quillan_rerun_test name suffix)
    if(WIN32)
        return()
    endif()
    add_test(NAME ${name}_${suffix} COMMAND ${name})
    quillan_test_properties(${name}_${suffix} "${QUILLAN_TEST_ENVIRONMENT};${ARGN}")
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
