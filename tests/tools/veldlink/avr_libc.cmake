# Programs compiled against avr-libc, linked by veldlink and run in simavr:
# one test per group of avr_libc_cases.py.  scripts/bootstrap.sh unpacks
# avr-libc where AVR_LIBC_SYSROOT points by default; without it the tests
# are skipped, except under CI=true, where they fail.
set(AVR_LIBC_SYSROOT "${PROJECT_SOURCE_DIR}/build/avr-libc/usr/lib/avr"
    CACHE PATH "avr-libc's usr/lib/avr folder (headers, start-up objects, libraries)")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/avr_libc_cases.py)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/avr_libc_programs.py --list-groups
  OUTPUT_VARIABLE avr_libc_groups OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
foreach(group IN LISTS avr_libc_groups)
  add_test(NAME tools.veldlink.avr_libc.${group}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/avr_libc_programs.py
                   $<TARGET_FILE:veldlink> ${AVR_LIBC_SYSROOT}
                   ${CMAKE_CURRENT_BINARY_DIR}/avr_libc --group ${group})
  set_tests_properties(tools.veldlink.avr_libc.${group} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
