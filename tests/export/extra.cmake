# The end-to-end tests run the command line program.
cmake_language(DEFER CALL add_dependencies test_export mailvert-cli)
