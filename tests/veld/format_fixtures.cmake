# The recognition tests read the ELF fixtures made by fixtures/make_elf_fixtures.sh.
if(TARGET veld_tests)
  target_compile_definitions(veld_tests PRIVATE
    ELF_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
endif()
