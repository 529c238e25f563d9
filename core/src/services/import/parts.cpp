/*
 * Serves a workbook's named parts in chunks, from a ZIP archive or from a map in memory. Both
 * sources match names without regard to ASCII case and pass each chunk through count before the
 * sink sees it, so the same caps hold for both. The workbook total belongs to the source and is
 * never reset, so reading a part twice counts it twice.
 */
#include "services/import/parts.h"

#include <zip.h>

#include <fmt/format.h>

namespace trevla {

namespace {

constexpr size_t kChunk = 64 * 1024;

// Folds only A to Z, independent of the locale; all other bytes must be equal.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Copies the message before zip_error_fini releases the memory behind it, and so ends the life of
// err: callers must not use or finish it again.
std::string zip_error_text(zip_error_t* err) {
  std::string text = zip_error_strerror(err);
  zip_error_fini(err);
  return text;
}

}  // namespace

// Uses the largest unit that divides the count evenly, so nothing is rounded: 1.5 GiB is written
// "1536 MiB", and 1,536 bytes stay "1536 bytes".
std::string size_text(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 30) && bytes % (uint64_t{1} << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (uint64_t{1} << 10) && bytes % (uint64_t{1} << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

std::string count_text(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: in 20000 that is at i = 2, giving
    // "20,000". Testing i keeps "123" from starting with a comma.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string PartSource::read_all(std::string_view name) {
  std::string out;
  read(name, [&](std::string_view chunk) { out.append(chunk); });
  return out;
}

WorkbookFault part_too_large(const ReadLimits& limits) {
  return WorkbookFault(fmt::format("a part of the workbook unpacks to more than {}", size_text(limits.part_bytes)));
}

WorkbookFault workbook_too_large(const ReadLimits& limits) {
  return WorkbookFault(fmt::format("the workbook unpacks to more than {}", size_text(limits.workbook_bytes)));
}

// A total equal to its cap passes. The part is tested first, so its message is the one given when
// both caps are exceeded.
void PartSource::count(uint64_t& part_total, uint64_t n) {
  part_total += n;
  workbook_total_ += n;
  if (part_total > limits_.part_bytes) throw part_too_large(limits_);
  if (workbook_total_ > limits_.workbook_bytes) throw workbook_too_large(limits_);
}

// ---- ZIP

struct ZipParts::Impl {
  zip_t* archive = nullptr;

  // The entry of that name (ASCII case ignored), or -1.
  zip_int64_t locate(std::string_view name) const {
    const std::string n(name);
    // An exact match wins over entries that differ only in case; without one, the first match in
    // archive order is taken.
    const zip_int64_t exact = zip_name_locate(archive, n.c_str(), 0);
    if (exact >= 0) return exact;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
      if (entry && same_name(entry, name)) return i;
    }
    return -1;
  }
};

ZipParts::ZipParts(std::string_view bytes, const ReadLimits& limits) : PartSource(limits), impl_(new Impl) {
  zip_error_t err;
  zip_error_init(&err);
  // The archive is read in place: the source neither copies nor frees the caller's bytes.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) throw WorkbookFault(zip_error_text(&err));
  // ZIP_CHECKCONS adds consistency checks, so an archive whose headers disagree is refused here,
  // before any part is read.
  impl_->archive = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!impl_->archive) {
    // The archive takes over the source only when opening succeeds; after a failure it must be
    // freed here.
    zip_source_free(src);
    throw WorkbookFault(zip_error_text(&err));
  }
  zip_error_fini(&err);
}

ZipParts::~ZipParts() {
  // Closes the archive without writing anything back.
  if (impl_->archive) zip_discard(impl_->archive);
}

bool ZipParts::has(std::string_view name) { return impl_->locate(name) >= 0; }

void ZipParts::read(std::string_view name, const ChunkSink& sink) {
  const zip_int64_t index = impl_->locate(name);
  if (index < 0) throw WorkbookFault(fmt::format("the part '{}' is missing", name));
  zip_file_t* file = zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0);
  if (!file) throw WorkbookFault(fmt::format("the part '{}' cannot be unpacked: {}", name, zip_strerror(impl_->archive)));
  // Closes the entry on every way out, including an exception from count or the sink.
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};
  // Declared sizes are never trusted: the running count of what really came out is what the
  // caps look at, and the buffer never grows with a declared size.
  std::string buffer(kChunk, '\0');
  uint64_t total = 0;
  while (true) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      throw WorkbookFault(fmt::format("the part '{}' cannot be unpacked: {}", name, zip_file_strerror(file)));
    }
    if (n == 0) break;
    // Counting comes first, so the chunk that breaks a cap never reaches the sink.
    count(total, static_cast<uint64_t>(n));
    sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
}

// ---- plain parts

MemoryParts::MemoryParts(std::map<std::string, std::string> parts, const ReadLimits& limits)
    : PartSource(limits), parts_(std::move(parts)) {}

const std::string* MemoryParts::find(std::string_view name) const {
  // A scan is needed because the map's own lookup distinguishes case.
  for (const auto& [k, v] : parts_)
    if (same_name(k, name)) return &v;
  return nullptr;
}

bool MemoryParts::has(std::string_view name) { return find(name) != nullptr; }

void MemoryParts::read(std::string_view name, const ChunkSink& sink) {
  const std::string* part = find(name);
  if (!part) throw WorkbookFault(fmt::format("the part '{}' is missing", name));
  uint64_t total = 0;
  // An empty part ends without a call to the sink, as an empty archive entry does.
  for (size_t at = 0; at < part->size(); at += kChunk) {
    const std::string_view chunk = std::string_view(*part).substr(at, kChunk);
    count(total, chunk.size());
    sink(chunk);
  }
}

}  // namespace trevla
