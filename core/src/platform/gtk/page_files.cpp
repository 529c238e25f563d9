/*
 * Turns a request path into an entry of the embedded table, names its content type and unpacks its
 * bytes. The functions keep no state between calls, and each request decompresses its file again.
 */
#include "page_files.h"

#include <brotli/decode.h>

namespace trevla::shell {

namespace {

const PageFile* find(std::span<const PageFile> table, std::string_view key) {
  for (const PageFile& f : table) {
    if (f.path == key) return &f;
  }
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const PageFile* resolve_page_file(std::span<const PageFile> table, std::string_view request_path) {
  std::string path(request_path);
  // Only one slash is dropped: "/" becomes empty and then "/index.html", while "/about/" becomes
  // "/about" and tries "/about", "/about.html" and "/about/index.html" in that order.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "/index.html";
  // The path cannot be empty here, so reading its front is valid; table keys begin with a slash.
  if (path.front() != '/') path.insert(path.begin(), '/');
  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (const PageFile* f = find(table, candidate)) return f;
  }
  return find(table, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext;
    std::string_view type;
  };
  // The order is free, since the dot is part of each suffix: "a.mjs" does not end with ".js", nor
  // does "a.json".
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  for (const Kind& k : kinds) {
    if (ends_with(path, k.ext)) return k.type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress_page_file(const PageFile& file) {
  std::string out(file.size, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written.
  size_t produced = file.size;
  // A zero-length buffer still needs a valid pointer for the decoder.
  char dummy = 0;
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.empty() ? &dummy : out.data());
  BrotliDecoderResult r = BrotliDecoderDecompress(
      file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()), &produced, dst);
  // Both checks are needed: data longer than the recorded size does not fit and fails to decode,
  // while shorter data decodes well but leaves the count below the size.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || produced != file.size) return std::nullopt;
  return out;
}

}  // namespace trevla::shell
