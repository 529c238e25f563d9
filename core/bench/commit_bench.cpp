// The cost of one saved record: create_exchange through the dispatcher, each call its own
// commit, beside a bare one-row INSERT committed on the same connection, measured alternately
// (ratio.h). Both sides pay the connection's sync at commit, so the figure per call is what a
// user waits for each record and the ratio is the command's own share.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "app_state.h"
#include "dispatcher.h"
#include "fixture.h"
#include "platform/headless_platform.h"
#include "ratio.h"

int main(int argc, char** argv) {
  trevla::bench::RatioRun run(argc, argv);
  auto j = trevla::bench::make_journal(200, 10);
  trevla::AppState state;
  state.open(j.open);
  trevla::HeadlessPlatform platform;
  trevla::Dispatcher dispatcher(state, platform);
  {
    auto g = j.db().lock();
    std::printf("journal on %s; synchronous %lld, journal_mode %s\n", j.dir->path().c_str(),
                static_cast<long long>(trevla::sql::query_int64(g.handle(), "PRAGMA synchronous")),
                trevla::sql::query_text(g.handle(), "PRAGMA journal_mode").c_str());
  }

  int64_t n = 0;
  run.compare(
      "create_exchange / bare one-row commit",
      [&] {
        trevla::Reply r = dispatcher.call("create_exchange", {{"name", fmt::format("Bench venue {}", ++n)}, {"kind", "CEX"}});
        if (!r.ok) throw std::runtime_error(r.dump());
      },
      [&] {
        ++n;
        auto g = j.db().lock();
        auto st = trevla::sql::Stmt::cached(
            g, "INSERT INTO exchanges (uuid, name, kind, created_at) VALUES (?1, ?2, 'CEX', 1)");
        st.bind_all(fmt::format("bench-floor-{}", n), fmt::format("Bench venue {}", n)).run();
      });
  return run.finish();
}
