# Installing, packaging, manual pages and message catalogues.
set(install_scripts ${CMAKE_CURRENT_SOURCE_DIR})

# The manual pages as built, with their title lines filled in.
add_test(NAME install.man_pages
         COMMAND python3 ${install_scripts}/man_pages.py ${PROJECT_BINARY_DIR}/man)
set(version_programs)
foreach(program IN ITEMS untwist veldconv veldinfo veldlink veldpack)
  list(APPEND version_programs ${program}=$<TARGET_FILE:${program}>)
endforeach()
add_test(NAME install.versions
         COMMAND python3 ${install_scripts}/versions.py ${PROJECT_NAME} ${PROJECT_VERSION}
                 ${PROJECT_BINARY_DIR}/man ${version_programs})
add_test(NAME install.translations
         COMMAND python3 ${install_scripts}/translations.py
                 $<TARGET_FILE:untwist> $<TARGET_FILE:veldtest1>
                 ${PROJECT_SOURCE_DIR}/tests/veld/fixtures/link-order-unset.o)
# The installed libraries carry no sanitizer runtime, so an outside program
# is built against the release configuration only; so is the one built with
# the source tree added, which needs the libraries built once more.
if(NOT TOOLSET_SANITIZE)
  add_test(NAME install.tree
           COMMAND python3 ${install_scripts}/installed_tree.py ${PROJECT_BINARY_DIR}
                   ${install_scripts}/consumer
                   ${PROJECT_SOURCE_DIR}/tests/veld/fixtures/avr5-atmega328p.o
                   ${PROJECT_NAME} ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR})
  add_test(NAME install.debian_package
           COMMAND python3 ${install_scripts}/debian_package.py ${PROJECT_BINARY_DIR}
                   ${PROJECT_VERSION})
endif()
