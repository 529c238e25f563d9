#pragma once
// The parts of a ZIP-based workbook, unpacked as a stream of chunks under the hostile-input caps.
//
// The form readers (XLSX/XLSM, XLSB, ODS) take their parts from a PartSource: the ZIP archive
// for real files, a map of plain parts for fuzzing the parsers behind the inflater.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services/import/table.h"

namespace trevla {

// A fault inside the workbook, as the reader describes it; the caller frames it with
// "this workbook cannot be opened: {}" or "cannot read the sheet '{}': {}".
struct WorkbookFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using ChunkSink = std::function<void(std::string_view)>;

class PartSource {
 public:
  explicit PartSource(const ReadLimits& limits) : limits_(limits) {}
  virtual ~PartSource() = default;
  // Whether a part of that name exists (names compared without regard to ASCII case).
  virtual bool has(std::string_view name) = 0;
  // Streams the part's unpacked bytes to `sink`, chunk by chunk. Throws WorkbookFault (a
  // missing part, a broken archive, a part or workbook over its cap); whatever `sink` throws
  // passes through.
  virtual void read(std::string_view name, const ChunkSink& sink) = 0;
  // The whole part (small parts only: rels, the workbook part).
  std::string read_all(std::string_view name);
  const ReadLimits& limits() const { return limits_; }

 protected:
  // Counts `n` more unpacked bytes of a part that has `part_total` so far; throws over a cap.
  void count(uint64_t& part_total, uint64_t n);

 private:
  ReadLimits limits_;
  uint64_t workbook_total_ = 0;
};

// The parts of a ZIP archive held in memory (the bytes must outlive the source).
class ZipParts : public PartSource {
 public:
  // Throws WorkbookFault with the archive library's description when it is no readable ZIP.
  ZipParts(std::string_view bytes, const ReadLimits& limits);
  ~ZipParts() override;
  bool has(std::string_view name) override;
  void read(std::string_view name, const ChunkSink& sink) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Plain parts by name (fuzzing and tests); the caps apply as they do to an archive.
class MemoryParts : public PartSource {
 public:
  MemoryParts(std::map<std::string, std::string> parts, const ReadLimits& limits);
  bool has(std::string_view name) override;
  void read(std::string_view name, const ChunkSink& sink) override;

 private:
  const std::string* find(std::string_view name) const;
  std::map<std::string, std::string> parts_;
};

// The cap refusals: "a part of the workbook unpacks to more than {}" and "the workbook unpacks
// to more than {}".
WorkbookFault part_too_large(const ReadLimits& limits);
WorkbookFault workbook_too_large(const ReadLimits& limits);

// A byte count as the cap messages write it ("512 MiB", "1 GiB").
std::string size_text(uint64_t bytes);
// A count with thousands separators ("20,000,000").
std::string count_text(uint64_t n);

}  // namespace trevla
