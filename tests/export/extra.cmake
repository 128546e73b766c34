# Until the store component's writers are in this tree, test_export links small local stand-ins
# for the ones that are missing (only what the writers' absence needs; they are never installed).
set(_export_stub_sources)
foreach(_w pst msg mime)
  file(GLOB _impl ${CMAKE_SOURCE_DIR}/src/mapistore/${_w}/*.cpp)
  if(NOT _impl)
    list(APPEND _export_stub_sources ${CMAKE_CURRENT_SOURCE_DIR}/export/stubs/${_w}_stub.cpp)
  elseif(_w STREQUAL "pst")
    cmake_language(DEFER CALL target_compile_definitions test_export PRIVATE MAILVERT_HAVE_PST_WRITER)
  endif()
endforeach()
if(_export_stub_sources)
  cmake_language(DEFER CALL target_sources test_export PRIVATE ${_export_stub_sources})
endif()
# The end-to-end tests run the command line program.
cmake_language(DEFER CALL add_dependencies test_export mailvert-cli)
# The lost-bytes test makes its mailboxes with the fixture generator.
if(TARGET mailvert-fixture)
  cmake_language(DEFER CALL add_dependencies test_export mailvert-fixture)
endif()
