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

# Libraries, with the include folder their users need once installed.
foreach(library IN LISTS TOOLSET_LIBRARIES)
  set_property(TARGET ${library} APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES
               $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
install(TARGETS ${TOOLSET_LIBRARIES} EXPORT avr_toolset_targets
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

# CMake package: find_package(avr_toolset) gives avr_toolset::link,
# avr_toolset::veld, avr_toolset::demangle and avr_toolset::support.
set(TOOLSET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/avr_toolset)
install(EXPORT avr_toolset_targets NAMESPACE avr_toolset::
        DESTINATION ${TOOLSET_CMAKE_DIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/avr_toolsetConfig.cmake.in
  ${PROJECT_BINARY_DIR}/avr_toolsetConfig.cmake
  INSTALL_DESTINATION ${TOOLSET_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/avr_toolsetConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/avr_toolsetConfig.cmake
              ${PROJECT_BINARY_DIR}/avr_toolsetConfigVersion.cmake
        DESTINATION ${TOOLSET_CMAKE_DIR})

# Manual pages: every man/*.1, as the folder holds it at install time.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/man/
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        FILES_MATCHING PATTERN "*.1")

# The Debian package: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME "avr-toolset")
set(CPACK_PACKAGE_VENDOR "The AVR toolchain developers")
set(CPACK_PACKAGE_CONTACT "AVR toolchain developers <toolchain@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "AVR cross toolchain: name demangler and object-file library")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_GENERATOR DEB)
include(CPack)
