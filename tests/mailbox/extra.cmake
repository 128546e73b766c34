# The fault-injecting engine library the mailbox tests load in place of libpff. Two builds of one
# source: the full one, and one lacking an entry point.
foreach(variant IN ITEMS fake_engine fake_engine_lacking)
  add_library(${variant} SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_engine/fake_engine.c)
  target_compile_options(${variant} PRIVATE -Wno-deprecated-declarations)
  target_link_libraries(${variant} PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(${variant} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/mailbox
    C_VISIBILITY_PRESET default)
endforeach()
target_compile_definitions(fake_engine_lacking PRIVATE FAKE_LACK_IS_CORRUPTED)

# test_mailbox is made after this file is read: hook the libraries in once it exists.
cmake_language(DEFER CALL add_dependencies test_mailbox fake_engine fake_engine_lacking mailvert-cli)
if(TARGET mailvert-fixture)
  cmake_language(DEFER CALL add_dependencies test_mailbox mailvert-fixture)
endif()
