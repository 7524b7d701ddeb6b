# Where the archive and ELF section unit tests find their fixture files.
target_compile_definitions(veld_tests PRIVATE
  CHECK_FIXTURES="${PROJECT_SOURCE_DIR}/tests/checks/fixtures"
  ELF_SECTION_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/elf_section_fixtures")
