# test_saveui drives the real widgets (headless) and needs Qt Test besides the core.
include(${CMAKE_CURRENT_LIST_DIR}/saveui_widgets.cmake)
cmake_language(DEFER CALL target_link_libraries test_saveui PRIVATE ${SAVEUI_WIDGETS} Qt6::Widgets Qt6::Test)
# The dialog's test of a folder that cannot be read makes its mailbox with the fixture generator.
if(TARGET mailvert-fixture)
  cmake_language(DEFER CALL add_dependencies test_saveui mailvert-fixture)
endif()
