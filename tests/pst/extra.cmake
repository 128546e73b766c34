# test_pst runs the fixture generator; it is made before the tests and its path passed in.
if(TARGET mailvert-fixture)
  cmake_language(DEFER CALL add_dependencies test_pst mailvert-fixture)
  cmake_language(DEFER CALL target_compile_definitions test_pst PRIVATE
                 "MAILVERT_FIXTURE_TOOL=\"$<TARGET_FILE:mailvert-fixture>\"")
endif()
