# No program may export SQLCipher's symbols: the web view loads the system libsqlite3, and a
# library that calls sqlite3_* would otherwise bind to ours.
set(_trevla_symbol_programs)
if(TARGET trevla)
  list(APPEND _trevla_symbol_programs $<TARGET_FILE:trevla>)
endif()
if(TARGET trevla-cmd)
  list(APPEND _trevla_symbol_programs $<TARGET_FILE:trevla-cmd>)
endif()
foreach(src ${TEST_SOURCES})
  get_filename_component(_name ${src} NAME_WE)
  list(APPEND _trevla_symbol_programs $<TARGET_FILE:${_name}>)
endforeach()

add_test(NAME no_exported_sqlite_symbols
  COMMAND sh -c [=[
status=0
for f in "$@"; do
  if ! syms=$(nm -D --defined-only "$f" 2>&1); then
    echo "cannot read the dynamic symbols of $f: $syms"; status=1; continue
  fi
  found=$(printf '%s\n' "$syms" | grep -E '[[:space:]]sqlite3_' | head -5)
  if [ -n "$found" ]; then
    echo "$f exports SQLite symbols:"; echo "$found"; status=1
  fi
done
echo "checked $# programs"
exit $status
]=] sh ${_trevla_symbol_programs})
