# Archives written by veldpack read back by llvm-ar, llvm-nm and the check
# programs, compared byte for byte with llvm-ar's, and failures that must
# leave the archive alone.
add_test(NAME veldpack.peers
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/veldpack_peers.py
                 $<TARGET_FILE:veldpack> $<TARGET_FILE:veldtest1> $<TARGET_FILE:veldtest2>
                 ${PROJECT_SOURCE_DIR}/tests/checks/fixtures/members)
