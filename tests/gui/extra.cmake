# The item and large-folder tests make their mailboxes with the fixture generator.
if(TARGET mailvert-fixture)
  cmake_language(DEFER CALL add_dependencies test_gui mailvert-fixture)
endif()
