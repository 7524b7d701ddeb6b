# The unit tests of the name searches build untwist's source of them.
target_sources(filter_tests PRIVATE ${PROJECT_SOURCE_DIR}/filter/name_characters.cc)
