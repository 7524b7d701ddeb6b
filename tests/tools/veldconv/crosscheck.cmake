# veldconv against srec_cat, srec_cmp and llvm-objcopy on the fixtures made
# by fixtures/make_fixtures.sh.
add_test(NAME veldconv.crosscheck
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/crosscheck.py
                 $<TARGET_FILE:veldconv> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
