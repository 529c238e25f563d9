#pragma once
// What the fuzz targets share: caps far below the real ones, so that a hostile input is refused
// quickly and inside the fuzzer's memory limit, and the plain-parts container of the parts targets.
#include <map>
#include <string>
#include <string_view>

#include "services/import/table.h"

namespace trevla::fuzz {

inline ReadLimits limits() {
  ReadLimits l;
  l.part_bytes = uint64_t{4} << 20;
  l.workbook_bytes = uint64_t{16} << 20;
  l.cells = 200'000;
  return l;
}

// The parts targets' input: each part starts on a line of its own, "@@@ <name>", and runs up to
// the next such line (the line end before it is the marker's). make_seeds.py writes the seeds.
inline std::map<std::string, std::string> split_parts(std::string_view data) {
  constexpr std::string_view kMarker = "@@@ ";
  std::map<std::string, std::string> parts;
  size_t at = data.starts_with(kMarker) ? 0 : data.find(std::string("\n").append(kMarker));
  if (at == std::string_view::npos) return parts;
  if (data[at] == '\n') ++at;
  while (at != std::string_view::npos && at < data.size()) {
    const size_t name_start = at + kMarker.size();
    const size_t name_end = data.find('\n', name_start);
    if (name_end == std::string_view::npos) break;
    const std::string name(data.substr(name_start, name_end - name_start));
    size_t next = data.find(std::string("\n").append(kMarker), name_end + 1);
    const size_t end = next == std::string_view::npos ? data.size() : next;
    parts[name] = std::string(data.substr(name_end + 1, end - name_end - 1));
    at = next == std::string_view::npos ? next : next + 1;
  }
  return parts;
}

}  // namespace trevla::fuzz
