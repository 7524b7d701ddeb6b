# Installing, packaging, manual pages and message catalogues.
set(install_scripts ${CMAKE_CURRENT_SOURCE_DIR})

add_test(NAME install.man_pages
         COMMAND python3 ${install_scripts}/man_pages.py ${PROJECT_SOURCE_DIR}/man)
add_test(NAME install.translations
         COMMAND python3 ${install_scripts}/translations.py
                 $<TARGET_FILE:untwist> $<TARGET_FILE:veldtest1>
                 ${PROJECT_SOURCE_DIR}/tests/veld/fixtures/link-order-unset.o)
# The installed libraries carry no sanitizer runtime, so an outside program
# is built against the release configuration only.
if(NOT TOOLSET_SANITIZE)
  add_test(NAME install.tree
           COMMAND python3 ${install_scripts}/installed_tree.py ${PROJECT_BINARY_DIR}
                   ${install_scripts}/consumer
                   ${PROJECT_SOURCE_DIR}/tests/veld/fixtures/avr5-atmega328p.o)
  add_test(NAME install.debian_package
           COMMAND python3 ${install_scripts}/debian_package.py ${PROJECT_BINARY_DIR})
endif()
