#pragma once
// Whether a newer version of Trevla has been published on the maker's site.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trevla::update {

// The program's own version, as app_version answers it.
std::string_view built_in_version();
// "https://<maker's site>/version.json", fixed when the program is built.
std::string version_document_url();

// The numeric pieces of a version text (trimmed, split at "."), or nullopt when any piece is
// not an unsigned 64-bit decimal number (digits, one optional leading "+", not empty).
std::optional<std::vector<uint64_t>> version_parts(std::string_view text);

// True when `published` is newer than the built-in version (shorter lists padded with zeros);
// false when either side has no parts.
bool version_is_newer(std::string_view published);
bool version_is_newer(std::string_view published, std::string_view current);

// The `version` text of a version document: an object with a string member `version`, or a
// one-element array holding that string. Throws ApiError::network for anything else,
// a member given twice anywhere included. Not yet trimmed.
std::string read_version_document(std::string_view body);

// The whole check. `update_check` gives the stored setting (nullopt when absent or
// unreadable); only the exact text "1" lets the check go online. Answers the published
// version, trimmed, when it is newer; nullopt otherwise. Failures: ApiError::network.
std::optional<std::string> check_for_update(const std::function<std::optional<std::string>()>& update_check);

}  // namespace trevla::update
