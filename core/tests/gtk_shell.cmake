# The desktop shell's own pieces (page serving rules, single instance, dialogs, links). The test
# program opens GTK windows, so it runs under a virtual display of its own.
if(TARGET trevla_shell)
  add_executable(shell_test ${CMAKE_CURRENT_SOURCE_DIR}/gtk/shell_test.cpp)
  trevla_program(shell_test)
  target_link_libraries(shell_test PRIVATE trevla_shell trevla_test_support GTest::gtest)
  add_test(NAME shell_test
    COMMAND xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" $<TARGET_FILE:shell_test>)
  set(_shell_env NO_AT_BRIDGE=1 ${TREVLA_WINDOW_ENV})
  set_tests_properties(shell_test PROPERTIES TIMEOUT 300 ENVIRONMENT "${_shell_env}")
endif()

# Without a display the program ends at once with the start-up failure, touching nothing.
if(TARGET trevla)
  add_test(NAME trevla_without_display
    COMMAND sh -c [=[
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/home" "$tmp/appdata" "$tmp/runtime"
env -u WAYLAND_DISPLAY DISPLAY=:4242 GDK_BACKEND=x11 HOME="$tmp/home" APPDATA="$tmp/appdata" \
  XDG_RUNTIME_DIR="$tmp/runtime" "$1" --automation >"$tmp/out" 2>"$tmp/err"
rc=$?
cat "$tmp/err"
[ "$rc" = 101 ] || { echo "exit status $rc, expected 101"; exit 1; }
grep -q '^error while running Trevla: ' "$tmp/err" || { echo "no start-up failure text"; exit 1; }
[ -z "$(ls -A "$tmp/appdata")" ] || { echo "wrote into the application-data folder"; exit 1; }
]=] sh $<TARGET_FILE:trevla>)
  if(TREVLA_SANITIZE)
    set_tests_properties(trevla_without_display PROPERTIES ENVIRONMENT "${TREVLA_WINDOW_ENV}")
  endif()
endif()
