# The tools tests run the fixture generator: build it with them.
if(TARGET mailvert-fixture)
  cmake_language(DEFER CALL add_dependencies test_tools mailvert-fixture)
endif()
