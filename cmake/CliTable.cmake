# add_cli_table(<test name> PROGRAM <target> TABLE <file> [VARS NAME=VALUE ...])
# registers a CTest test that runs every case of a command-line table.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(add_cli_table test_name)
  cmake_parse_arguments(ARG "" "PROGRAM;TABLE" "VARS" ${ARGN})
  set(var_args)
  foreach(var IN LISTS ARG_VARS)
    list(APPEND var_args --var ${var})
  endforeach()
  add_test(NAME ${test_name}
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/cli_table.py
                   --program $<TARGET_FILE:${ARG_PROGRAM}>
                   --table ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TABLE}
                   ${var_args})
endfunction()
