# The Debian package and what it installs for the desktop and the shell, checked from the outside
# with Debian's own tools. The package test needs the whole build (cpack installs every program).
set(package_engine "")
if(TARGET mailvert-engine)
  set(package_engine $<TARGET_FILE_NAME:mailvert-engine>)
endif()
add_test(NAME Package.Deb
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/deb_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR} "${package_engine}")
set_tests_properties(Package.Deb PROPERTIES TIMEOUT 900)
add_test(NAME Package.ManPages
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/man_test.sh $<TARGET_FILE:mailvert-cli> ${CMAKE_SOURCE_DIR})
add_test(NAME Package.BashCompletion
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package/completion_test.sh $<TARGET_FILE:mailvert-cli> ${CMAKE_SOURCE_DIR})
