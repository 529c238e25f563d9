#pragma once
// A figure beside its floor, measured alternately in one run.
//
// A figure is what the program pays for something the user does (a query, a command); its
// floor is the least the same work costs underneath (a bare scan of the same rows, a bare
// commit of the same row). Timing the two in separate runs lets a busy moment land on one and
// not the other, so here every repetition times both back to back, in alternating order, and
// the ratio is taken within the repetition. The report is the median ratio with its min and
// max, and each side's median time per call:
//
//   int main(int argc, char** argv) {
//     trevla::bench::RatioRun run(argc, argv);  // --repetitions=N (at least 5), --min-time=S, --filter=TEXT
//     run.compare("holdings / bare scan", [&] { holdings(db); }, [&] { scan(db); });
//     run.compare("insert rows / bare insert", {[&] { write(); }, [&] { undo(); }}, {...});
//     return run.finish();
//   }
//
// prints, per comparison,
//
//   holdings / bare scan: median ratio 1.21 (min 1.15, max 1.30), 7 repetitions
//     figure 130.2 ms per call (min 126 ms, max 141.9 ms), floor 107.5 ms (min 104.1 ms, max 113 ms)
//
// A read that should cost in line with the rows it reads is compared again on a journal twice the
// size, and growth() sets the two runs side by side: how much the figure grew beside how much its
// floor grew (the data's own growth), and how the median ratio moved between them:
//
//   const auto one = run.compare("holdings / bare scan", ...);   // on the journal
//   const auto two = run.compare("holdings / bare scan (2x)", ...);  // on one twice its size
//   run.growth("holdings", one, two);
//
// prints
//
//   holdings at 2x: figure 2.04x (min 1.91x, max 2.22x), floor 2.01x (min 1.93x, max 2.10x); median ratio 1.21 -> 1.23
//
// where each growth is taken per repetition (the figure of the n-th repetition of the large run
// over that of the n-th of the small one, the same for the floors), then its median, min and max.
//
// A call's result should go through benchmark::DoNotOptimize. A side may name an untimed step
// to run after each call (undoing a write so every call sees the same journal). Each side is
// called once untimed before the first repetition, so caches are as warm as on a second use.
#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

namespace trevla::bench {

// One side of a comparison: the timed call and an optional untimed step after each call.
struct Side {
  template <typename F>
    requires std::invocable<F&>
  Side(F f) : call(std::move(f)) {}  // a bare lambda is a side
  Side(std::function<void()> call, std::function<void()> after) : call(std::move(call)), after(std::move(after)) {}
  std::function<void()> call;
  std::function<void()> after;
};

struct Spread {
  double median = 0, min = 0, max = 0;
};

// What one comparison measured, per repetition and summed up.
struct Measured {
  std::vector<double> figures, floors;  // seconds per call, in repetition order
  Spread ratio, figure, floor;
};

// The median (the mean of the middle two for an even count), min and max of `values`.
inline Spread spread_of(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.min = values.front();
  s.max = values.back();
  return s;
}

// Seconds as text in the unit that suits them, four significant digits.
inline std::string duration_text(double seconds) {
  char buf[32];
  if (seconds >= 1) {
    std::snprintf(buf, sizeof buf, "%.4g s", seconds);
  } else if (seconds >= 1e-3) {
    std::snprintf(buf, sizeof buf, "%.4g ms", seconds * 1e3);
  } else if (seconds >= 1e-6) {
    std::snprintf(buf, sizeof buf, "%.4g us", seconds * 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.4g ns", seconds * 1e9);
  }
  return buf;
}

class RatioRun {
 public:
  static constexpr int kMinRepetitions = 5;

  // Reads --repetitions=N (default 7, never fewer than 5), --min-time=SECONDS (the least timed
  // time of one side in one repetition, default 0.2: a quick call is repeated until it is
  // reached) and --filter=TEXT (only the comparisons whose name contains it).
  RatioRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (const char* v = value_of(arg, "--repetitions=")) {
        repetitions_ = std::max(kMinRepetitions, std::atoi(v));
      } else if (const char* t = value_of(arg, "--min-time=")) {
        min_time_ = std::max(0.0, std::atof(t));
      } else if (const char* f = value_of(arg, "--filter=")) {
        filter_ = f;
      } else {
        std::fprintf(stderr, "unknown argument %s (use --repetitions=N, --min-time=SECONDS, --filter=TEXT)\n",
                     argv[i]);
        failed_ = true;
      }
    }
  }

  int repetitions() const { return repetitions_; }
  // Whether a comparison of this name runs (so its set-up can be skipped when it does not).
  bool wanted(std::string_view name) const {
    return !failed_ && (filter_.empty() || name.find(filter_) != std::string_view::npos);
  }

  // Times `figure` and `floor` alternately, repetitions() times, prints the summary and answers
  // it. A call that throws ends this comparison with its message and makes finish() fail; then,
  // and when the filter leaves the comparison out, the answer is none.
  std::optional<Measured> compare(const std::string& name, const Side& figure, const Side& floor) {
    if (!wanted(name)) return std::nullopt;
    try {
      once(figure);
      once(floor);
      std::vector<double> ratios, figures, floors;
      for (int r = 0; r < repetitions_; ++r) {
        double f = 0, b = 0;
        if (r % 2 == 0) {
          f = sample(figure);
          b = sample(floor);
        } else {
          b = sample(floor);
          f = sample(figure);
        }
        figures.push_back(f);
        floors.push_back(b);
        ratios.push_back(f / b);
      }
      const Spread ratio = spread_of(ratios), fig = spread_of(figures), flo = spread_of(floors);
      std::printf("%s: median ratio %.2f (min %.2f, max %.2f), %d repetitions\n", name.c_str(), ratio.median,
                  ratio.min, ratio.max, repetitions_);
      std::printf("  figure %s per call (min %s, max %s), floor %s (min %s, max %s)\n",
                  duration_text(fig.median).c_str(), duration_text(fig.min).c_str(), duration_text(fig.max).c_str(),
                  duration_text(flo.median).c_str(), duration_text(flo.min).c_str(), duration_text(flo.max).c_str());
      std::fflush(stdout);
      return Measured{std::move(figures), std::move(floors), ratio, fig, flo};
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: failed: %s\n", name.c_str(), e.what());
      failed_ = true;
    }
    return std::nullopt;
  }

  // The same comparison on a journal and on one twice its size: the growth of the figure beside
  // that of its floor. Prints nothing when either run is missing.
  void growth(const std::string& name, const std::optional<Measured>& one, const std::optional<Measured>& two) {
    if (!one || !two) return;
    std::vector<double> figure, floor;
    const size_t n = std::min(one->figures.size(), two->figures.size());
    for (size_t i = 0; i < n; ++i) {
      figure.push_back(two->figures[i] / one->figures[i]);
      floor.push_back(two->floors[i] / one->floors[i]);
    }
    const Spread f = spread_of(figure), b = spread_of(floor);
    std::printf("%s at 2x: figure %.2fx (min %.2fx, max %.2fx), floor %.2fx (min %.2fx, max %.2fx); "
                "median ratio %.2f -> %.2f\n",
                name.c_str(), f.median, f.min, f.max, b.median, b.min, b.max, one->ratio.median, two->ratio.median);
    std::fflush(stdout);
  }

  // The process's exit code: 1 when an argument or a comparison failed.
  int finish() const { return failed_ ? 1 : 0; }

 private:
  using Clock = std::chrono::steady_clock;

  static const char* value_of(std::string_view arg, std::string_view prefix) {
    return arg.substr(0, prefix.size()) == prefix ? arg.data() + prefix.size() : nullptr;
  }

  static void once(const Side& side) {
    side.call();
    if (side.after) side.after();
  }

  // Seconds per call, over as many calls as it takes to reach the minimum time.
  double sample(const Side& side) const {
    double timed = 0;
    long calls = 0;
    do {
      const auto start = Clock::now();
      side.call();
      benchmark::ClobberMemory();
      timed += std::chrono::duration<double>(Clock::now() - start).count();
      ++calls;
      if (side.after) side.after();
    } while (timed < min_time_);
    return timed / static_cast<double>(calls);
  }

  int repetitions_ = 7;
  double min_time_ = 0.2;
  std::string filter_;
  bool failed_ = false;
};

}  // namespace trevla::bench
