# Message catalogues.
#
#   cmake --build --preset release --target pot
# extracts the library's texts (domain "veld", marked by veld_text and
# veld_text_mark in veld/) and untwist's (its default domain "untwist",
# marked by gettext in filter/ and, for the version output all programs
# share, in support/) into po/veld.pot and po/untwist.pot in the
# build folder.  A translation is po/<domain>/<language>.po in the source
# tree; each is compiled into locale/<language>/LC_MESSAGES/<domain>.mo in
# the build folder and installed under share/locale.

find_program(XGETTEXT_EXECUTABLE xgettext)
find_program(MSGFMT_EXECUTABLE msgfmt)

set(TOOLSET_TEXT_DOMAINS veld untwist)
set(veld_text_sources veld)
# report() is the ELF reader's diagnostic helper, which looks its format up.
set(veld_text_keywords --keyword=veld_text --keyword=veld_text_mark
    --keyword=report)
set(untwist_text_sources filter support)
set(untwist_text_keywords --keyword=gettext)

if(XGETTEXT_EXECUTABLE)
  set(pot_files)
  foreach(domain IN LISTS TOOLSET_TEXT_DOMAINS)
    set(sources)
    foreach(folder IN LISTS ${domain}_text_sources)
      file(GLOB folder_sources CONFIGURE_DEPENDS
           RELATIVE ${PROJECT_SOURCE_DIR}
           ${PROJECT_SOURCE_DIR}/${folder}/*.cc
           ${PROJECT_SOURCE_DIR}/${folder}/*.h)
      list(APPEND sources ${folder_sources})
    endforeach()
    set(pot ${PROJECT_BINARY_DIR}/po/${domain}.pot)
    add_custom_command(
      OUTPUT ${pot}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/po
      COMMAND ${XGETTEXT_EXECUTABLE} --language=C++ --from-code=UTF-8
              --keyword ${${domain}_text_keywords} --default-domain=${domain}
              --package-name=${PROJECT_NAME}
              --package-version=${PROJECT_VERSION} --sort-by-file
              --add-comments=TRANSLATORS: -o ${pot} ${sources}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DEPENDS ${sources}
      COMMENT "Extracting the texts of domain ${domain}"
      VERBATIM)
    list(APPEND pot_files ${pot})
  endforeach()
  add_custom_target(pot DEPENDS ${pot_files})
endif()

file(GLOB translations CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/po
     ${PROJECT_SOURCE_DIR}/po/*/*.po)
if(translations AND NOT MSGFMT_EXECUTABLE)
  message(WARNING "msgfmt not found: the message catalogues are not built")
elseif(translations)
  set(catalogues)
  foreach(translation IN LISTS translations)
    get_filename_component(domain ${translation} DIRECTORY)
    get_filename_component(language ${translation} NAME_WE)
    set(folder ${PROJECT_BINARY_DIR}/locale/${language}/LC_MESSAGES)
    add_custom_command(
      OUTPUT ${folder}/${domain}.mo
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${MSGFMT_EXECUTABLE} --check -o ${folder}/${domain}.mo
              ${PROJECT_SOURCE_DIR}/po/${translation}
      DEPENDS ${PROJECT_SOURCE_DIR}/po/${translation}
      VERBATIM)
    list(APPEND catalogues ${folder}/${domain}.mo)
  endforeach()
  add_custom_target(catalogues ALL DEPENDS ${catalogues})
  install(DIRECTORY ${PROJECT_BINARY_DIR}/locale/
          DESTINATION ${CMAKE_INSTALL_LOCALEDIR})
endif()
