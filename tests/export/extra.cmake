# The end-to-end tests run the command line program.
cmake_language(DEFER CALL add_dependencies test_export mailvert-cli)
# The lost-bytes and folder tree tests make their mailboxes with the fixture generator.
if(TARGET mailvert-fixture)
  cmake_language(DEFER CALL add_dependencies test_export mailvert-fixture)
endif()
