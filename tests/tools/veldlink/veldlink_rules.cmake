# The test programs linked by veldlink and by ld.lld, compared and run in
# simavr (skipped where a peer is missing).
add_test(NAME tools.veldlink.peer_images
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/peer_images.py
                 $<TARGET_FILE:veldlink> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
set_tests_properties(tools.veldlink.peer_images PROPERTIES SKIP_RETURN_CODE 77)

# Damaged objects end in an error or a link, never in a crash.
add_test(NAME tools.veldlink.damaged_objects
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/damaged_objects.py
                 $<TARGET_FILE:veldlink> ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
