# The save flow's widgets live in the GUI library (src/app/CMakeLists.txt collects src/saveflow/ui).
set(SAVEUI_WIDGETS mailvert_gui)
