# toolset_library(<target>) is what every library target of the tree declares,
# so that it is used through the target alone -- from this tree, from a
# project that adds the tree with add_subdirectory or FetchContent, and from
# the installed package:
# - its headers are included by path from the source root ("veld/veld.h"),
#   and from the include folder once installed;
# - its users compile as C++20, which its headers need;
# - it is also known as Kelp::<target>, the name the installed package gives it.
function(toolset_library target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} ${scope} cxx_std_20)
  add_library(${PROJECT_NAME}::${target} ALIAS ${target})
endfunction()
