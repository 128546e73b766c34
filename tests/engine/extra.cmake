# engine_dump prints what an engine library returns for a mailbox; the differential tests run it
# on our engine and on libpff and compare.
add_executable(engine_dump ${CMAKE_CURRENT_LIST_DIR}/dump/engine_dump.cpp)
target_link_libraries(engine_dump PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(engine_dump PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/engine)
cmake_language(DEFER CALL add_dependencies test_engine engine_dump mailvert-engine)
