#pragma once
// SQLite reads its own clock for 'now' (the journal's updated_at triggers use it). After this call
// that clock is now_millis(), so set_test_clock pins what the schema writes as well; unpinned, it
// is the system clock as before. Applies to connections opened afterwards in this process.
namespace trevla::testing {

void route_sqlite_clock_through_test_clock();

}  // namespace trevla::testing
