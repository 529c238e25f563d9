// Weak stand-in for now_millis() so the store links before the shared helpers land; the
// real definition in helpers.cpp takes precedence as soon as it is present.
#include <time.h>

#include "helpers.h"

namespace trevla {

__attribute__((weak)) int64_t now_millis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace trevla
