# Install rules: programs, libraries, public headers, pkg-config and CMake
# package files, manual pages, and the Debian package made by CPack.
#
# Programs register themselves: every executable target defined in filter/,
# checks/ or tools/ (at any depth) is installed into bin/ -- a new program
# under tools/<program>/ needs nothing beyond its add_executable.  A helper
# program that must not be installed sets the target property
#   set_target_properties(<helper> PROPERTIES TOOLSET_NO_INSTALL TRUE)
# Its manual page, man/<program>.1, is installed with every other man/*.1.

include(CMakePackageConfigHelpers)

set(TOOLSET_PROGRAM_FOLDERS filter checks tools)
set(TOOLSET_LIBRARIES support demangle veld link)
# The public headers and whatever they include; nothing internal.
set(TOOLSET_PUBLIC_HEADERS demangle/demangle.h veld/veld.h link/link.h)

# Appends to `out` every executable target of `dir` and its subfolders.
function(toolset_collect_programs dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found ${${out}})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(skip ${target} TOOLSET_NO_INSTALL)
    if(type STREQUAL "EXECUTABLE" AND NOT skip)
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    toolset_collect_programs(${subdir} found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

set(toolset_programs)
foreach(folder IN LISTS TOOLSET_PROGRAM_FOLDERS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt)
    toolset_collect_programs(${PROJECT_SOURCE_DIR}/${folder} toolset_programs)
  endif()
endforeach()
install(TARGETS ${toolset_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# cmake --build ... --target programs: the programs and what they link, not
# the tests.
if(PROJECT_IS_TOP_LEVEL)
  add_custom_target(programs)
  add_dependencies(programs ${toolset_programs})
endif()

# Libraries; each brings its include folder (see ToolsetLibrary.cmake).
install(TARGETS ${TOOLSET_LIBRARIES} EXPORT ${PROJECT_NAME}Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(header IN LISTS TOOLSET_PUBLIC_HEADERS)
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir})
endforeach()

# pkg-config: one file per library, named as the library's file, with the
# prefix found from the file's own place so that any install prefix works.
file(RELATIVE_PATH TOOLSET_PKGCONFIG_TO_PREFIX
     /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" TOOLSET_PKGCONFIG_TO_PREFIX
       "${TOOLSET_PKGCONFIG_TO_PREFIX}")
foreach(library IN LISTS TOOLSET_LIBRARIES)
  get_target_property(library_file ${library} OUTPUT_NAME)
  if(NOT library_file)
    set(library_file ${library})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${library}.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${library_file}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${library_file}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# CMake package: find_package(Kelp) gives Kelp::link, Kelp::veld, Kelp::demangle
# and Kelp::support, the names the build tree's ALIAS targets carry too.
set(TOOLSET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME})
install(EXPORT ${PROJECT_NAME}Targets NAMESPACE ${PROJECT_NAME}::
        DESTINATION ${TOOLSET_CMAKE_DIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/${PROJECT_NAME}Config.cmake.in
  ${PROJECT_BINARY_DIR}/${PROJECT_NAME}Config.cmake
  INSTALL_DESTINATION ${TOOLSET_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/${PROJECT_NAME}ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/${PROJECT_NAME}Config.cmake
              ${PROJECT_BINARY_DIR}/${PROJECT_NAME}ConfigVersion.cmake
        DESTINATION ${TOOLSET_CMAKE_DIR})

# Manual pages: every man/*.1 with the tool set's name and version filled
# into its title line (@PROJECT_NAME@, @PROJECT_VERSION@), made into man/ of
# the build folder when CMake configures and installed from there.
file(GLOB manual_pages CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/man
     ${PROJECT_SOURCE_DIR}/man/*.1)
set(TOOLSET_MANUAL_PAGES)
foreach(page IN LISTS manual_pages)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  list(APPEND TOOLSET_MANUAL_PAGES ${PROJECT_BINARY_DIR}/man/${page})
endforeach()
install(FILES ${TOOLSET_MANUAL_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: cpack -G DEB in the build folder.  It belongs to this
# tree's own build, not to a project that adds the tree.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME ${TOOLSET_PACKAGE})
set(CPACK_PACKAGE_VENDOR "The ${PROJECT_NAME} developers")
set(CPACK_PACKAGE_CONTACT "${PROJECT_NAME} developers <toolchain@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME}: ${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_GENERATOR DEB)
include(CPack)
