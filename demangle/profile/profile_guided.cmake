# Profile-guided optimisation of the release demangler (included from
# ../CMakeLists.txt, in its folder): the library is also compiled with
# counters, a training program runs that copy over the names in this folder,
# and the counts, merged into one profile, are compiled into the release
# library.  The counting copy is compiled in the same folder from the same
# paths as the release library, because the profile names a file-local
# routine after the path its source was compiled as.
#
# Sets DEMANGLE_PROFILE_FLAGS for the release library, or leaves it empty
# where the tools for it are missing.

set(DEMANGLE_PROFILE_FLAGS "")

# The profile format belongs to the compiler's release: take the merger from
# the compiler's own folder first.
get_filename_component(compiler_path ${CMAKE_CXX_COMPILER} REALPATH)
get_filename_component(compiler_dir ${compiler_path} DIRECTORY)
string(REGEX MATCH "^[0-9]+" compiler_major ${CMAKE_CXX_COMPILER_VERSION})
find_program(DEMANGLE_PROFDATA NAMES llvm-profdata llvm-profdata-${compiler_major}
             HINTS ${compiler_dir} NO_DEFAULT_PATH)
if(NOT DEMANGLE_PROFDATA)
  find_program(DEMANGLE_PROFDATA NAMES llvm-profdata-${compiler_major})
endif()
if(NOT DEMANGLE_PROFDATA)
  message(STATUS "Demangler: no llvm-profdata for clang ${compiler_major}; "
                 "built without a profile")
  return()
endif()

# Counting needs the compiler's profile runtime (Debian: libclang-rt-N-dev).
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fprofile-instr-generate)
set(CMAKE_REQUIRED_LINK_OPTIONS -fprofile-instr-generate)
check_cxx_source_compiles("int main() { return 0; }" DEMANGLE_CAN_COUNT)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(NOT DEMANGLE_CAN_COUNT)
  message(STATUS "Demangler: clang's profile runtime is missing; "
                 "built without a profile")
  return()
endif()

set(profile_dir ${CMAKE_CURRENT_SOURCE_DIR}/profile)
set(profile_out ${CMAKE_CURRENT_BINARY_DIR}/profile)

add_library(demangle_counting STATIC EXCLUDE_FROM_ALL ${demangle_sources})
target_include_directories(demangle_counting PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(demangle_counting PUBLIC support)
target_compile_options(demangle_counting PRIVATE ${demangle_release_options}
                       -fprofile-instr-generate)

add_executable(demangle_trainer EXCLUDE_FROM_ALL ${profile_dir}/train.cc)
target_link_libraries(demangle_trainer PRIVATE demangle_counting)
target_link_options(demangle_trainer PRIVATE -fprofile-instr-generate)

# The profile, and a header that carries its digest: every release object
# includes the header, so a changed profile recompiles the library (and
# changes its objects' cache keys), an unchanged one recompiles nothing.
set(training_names ${profile_dir}/itanium_names.txt ${profile_dir}/other_names.txt)
set(raw_profile ${profile_out}/demangle.profraw)
set(profile ${profile_out}/demangle.profdata)
set(profile_digest ${profile_out}/demangle_profile_digest.h)
add_custom_command(
  OUTPUT ${profile} ${profile_digest}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${raw_profile}
  COMMAND ${CMAKE_COMMAND} -E env LLVM_PROFILE_FILE=${raw_profile}
          $<TARGET_FILE:demangle_trainer> ${training_names}
  COMMAND ${DEMANGLE_PROFDATA} merge --output=${profile} ${raw_profile}
  COMMAND ${CMAKE_COMMAND} -DPROFILE=${profile} -DDIGEST=${profile_digest}
          -P ${profile_dir}/write_digest.cmake
  DEPENDS demangle_trainer ${training_names} ${profile_dir}/write_digest.cmake
  COMMENT "Training the demangler for its profile-guided build"
  VERBATIM)
add_custom_target(demangle_profile DEPENDS ${profile} ${profile_digest})

# SHELL: keeps "-include <file>" together through option de-duplication.
set(DEMANGLE_PROFILE_FLAGS -fprofile-instr-use=${profile}
                           "SHELL:-include ${profile_digest}")
