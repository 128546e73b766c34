# The libraries of src/ include one way (a script, no executable of its own).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME Layers.IncludesRunOneWay
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_layers.py ${CMAKE_SOURCE_DIR}/src)
