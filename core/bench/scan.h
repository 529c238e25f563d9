#pragma once
// The floor most figures stand beside: stepping the rows a command reads without making anything of them.
#include <cstdint>

#include <sqlite3.h>

#include "db/sql.h"

namespace trevla::bench {

// Steps every row, touching each column once, so the floor pays for reading what the figure reads.
inline int64_t touch_rows(sql::Stmt& st) {
  sqlite3_stmt* raw = st.raw();
  const int columns = st.column_count();
  int64_t sink = 0;
  while (st.step()) {
    for (int c = 0; c < columns; ++c) {
      if (sqlite3_column_type(raw, c) == SQLITE_TEXT) {
        sink += sqlite3_column_bytes(raw, c);
      } else {
        sink += sqlite3_column_int64(raw, c);
      }
    }
  }
  return sink;
}

}  // namespace trevla::bench
