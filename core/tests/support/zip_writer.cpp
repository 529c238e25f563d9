/*
 * Builds ZIP archives in memory with libzip, and can falsify the unpacked size recorded for a
 * part. make_zip writes into a growable buffer source and reads the finished bytes back from it.
 * with_declared_size then patches such bytes directly, leaving the packed data as it was.
 */
#include "support/zip_writer.h"

#include <zip.h>

#include <cstring>
#include <stdexcept>

namespace trevla::test {

std::string make_zip(const std::vector<ZipPart>& parts, bool deflate) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!src) throw std::runtime_error("zip source");
  // Closing the archive drops its reference to the source; this extra one keeps the buffer
  // readable afterwards, until zip_source_free.
  zip_source_keep(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip open");
  for (const auto& [name, bytes] : parts) {
    // libzip does not copy these bytes and reads them at zip_close, so they must be the caller's
    // own strings, reached by reference.
    zip_source_t* data = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(za, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip add");
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip close");
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_open(src);
  zip_source_read(src, out.data(), out.size());
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

namespace {

void put_u32(std::string& s, size_t at, uint32_t v) {
  // ZIP numbers are little-endian: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint16_t get_u16(const std::string& s, size_t at) {
  // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and
  // spoil the upper bits.
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

}  // namespace

std::string with_declared_size(std::string zip, const std::string& name, uint32_t size) {
  // Local headers: "PK\3\4", uncompressed size at +22, name length at +26, name at +30.
  // Central entries: "PK\1\2", uncompressed size at +24, name length at +28, name at +46.
  bool changed = false;
  for (size_t at = 0; at + 4 <= zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x03\x04", 4) == 0 && at + 30 <= zip.size()) {
      const uint16_t n = get_u16(zip, at + 26);
      // The length test refuses a name cut short by the end of the archive, and the bound above
      // keeps compare from throwing.
      if (zip.compare(at + 30, n, name) == 0 && n == name.size()) {
        put_u32(zip, at + 22, size);
        changed = true;
      }
    } else if (zip.compare(at, 4, "PK\x01\x02", 4) == 0 && at + 46 <= zip.size()) {
      const uint16_t n = get_u16(zip, at + 28);
      if (zip.compare(at + 46, n, name) == 0 && n == name.size()) {
        put_u32(zip, at + 24, size);
        changed = true;
      }
    }
  }
  if (!changed) throw std::runtime_error("no such part in the archive");
  return zip;
}

}  // namespace trevla::test
