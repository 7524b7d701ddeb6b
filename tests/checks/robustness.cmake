# Damaged and very large archives: both check programs must end normally.
set(check_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
add_test(NAME checks.truncated_archives
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/truncate_every_byte.py
                 $<TARGET_FILE:veldtest1> $<TARGET_FILE:veldtest2>
                 ${check_fixtures}/trunc_gnu.a)
add_test(NAME checks.member_beyond_4gib
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/large_offsets.py
                 $<TARGET_FILE:veldtest1> $<TARGET_FILE:veldtest2>
                 ${check_fixtures}/members/odd.o)
set_tests_properties(checks.member_beyond_4gib PROPERTIES SKIP_RETURN_CODE 77)
