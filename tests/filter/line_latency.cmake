add_test(NAME filter.line_latency
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/line_latency.py
                 $<TARGET_FILE:untwist>)
