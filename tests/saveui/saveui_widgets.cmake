# The save flow's widgets for the save UI tests and benchmark: the GUI library when it is part of
# the build, otherwise the widget sources compiled here. Sets SAVEUI_WIDGETS and SAVEUI_STUBS.
if(TARGET mailvert_gui)
  set(SAVEUI_WIDGETS mailvert_gui)
else()
  if(NOT TARGET saveui_widgets)
    file(GLOB _saveui_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/saveflow/ui/*.cpp
         ${CMAKE_SOURCE_DIR}/src/saveflow/ui/*.h)
    add_library(saveui_widgets STATIC ${_saveui_sources})
    set_target_properties(saveui_widgets PROPERTIES AUTOMOC ON)
    target_link_libraries(saveui_widgets PUBLIC mailvert_core Qt6::Widgets)
  endif()
  set(SAVEUI_WIDGETS saveui_widgets)
endif()
# Until the PST writer is in this tree, a stand-in that refuses to create stores.
file(GLOB _saveui_pst_impl ${CMAKE_SOURCE_DIR}/src/mapistore/pst/*.cpp)
set(SAVEUI_STUBS)
if(NOT _saveui_pst_impl)
  set(SAVEUI_STUBS ${CMAKE_CURRENT_LIST_DIR}/stubs/pst_missing.cpp)
endif()
