# Where the ELF symbol and relocation reader's unit tests find their objects.
target_compile_definitions(veld_tests PRIVATE
  ELF_SYMBOL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/elf_symbol_fixtures")
