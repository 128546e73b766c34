# The robustness tests run the command line program on mailboxes made by the fixture generator.
cmake_language(DEFER CALL add_dependencies test_robust mailvert-cli mailvert-fixture)
