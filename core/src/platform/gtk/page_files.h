#pragma once
// The page's files, compiled into the program Brotli-compressed, and the rules that map a
// request path of the page's origin onto them. No GTK here, so the rules are testable alone.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trevla::shell {

struct PageFile {
  std::string_view path;    // absolute key: "/index.html", "/assets/index-<hash>.js"
  std::string_view brotli;  // the compressed bytes
  size_t size;              // the bytes once decompressed
};

// The table generated from the page's build (embed_page.py).
std::span<const PageFile> page_files();

// The entry a request path is answered with. A trailing "/" is dropped and an empty path means
// the HTML; the path is tried as it stands, then with ".html", then with "/index.html", and
// anything else gets the HTML too (the page is one document). Null only when the table has no
// "/index.html".
const PageFile* resolve_page_file(std::span<const PageFile> table, std::string_view request_path);

// The Content-Type to send for a key, from its extension.
std::string_view content_type_for(std::string_view path);

// The file's bytes, decompressed afresh; nullopt when the stored data does not decode to
// exactly the recorded size.
std::optional<std::string> decompress_page_file(const PageFile& file);

// The policy the HTML is served under.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self'";

}  // namespace trevla::shell
