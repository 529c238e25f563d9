# The desktop shell's own pieces (page serving rules, single instance, dialogs, links). The test
# program opens GTK windows, so it runs under a virtual display of its own.
if(TARGET trevla_shell)
  add_executable(shell_test ${CMAKE_CURRENT_SOURCE_DIR}/gtk/shell_test.cpp)
  trevla_program(shell_test)
  target_link_libraries(shell_test PRIVATE trevla_shell trevla_test_support GTest::gtest)
  add_test(NAME shell_test
    COMMAND xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" $<TARGET_FILE:shell_test>)
  set_tests_properties(shell_test PROPERTIES TIMEOUT 300 ENVIRONMENT "NO_AT_BRIDGE=1")
endif()
