#include "db/connection.h"

#include <sqlite3.h>

namespace trevla {

Db::~Db() {
  if (handle_) sqlite3_close_v2(handle_);
}

}  // namespace trevla
