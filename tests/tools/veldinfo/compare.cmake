# veldinfo's listings of the fixtures against the peers' stored listings.
add_test(NAME tools.veldinfo.compare_with_peers
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/compare_with_peers.py
                 $<TARGET_FILE:veldinfo> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures
                 ${PROJECT_SOURCE_DIR}/tests/veld/elf_symbol_fixtures)
