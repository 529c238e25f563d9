#pragma once
// ZIP archives made in memory for the workbook tests: exact parts, stored or deflated.
#include <string>
#include <utility>
#include <vector>

namespace trevla::test {

using ZipPart = std::pair<std::string, std::string>;  // name, bytes

// The archive's bytes, parts in the given order.
std::string make_zip(const std::vector<ZipPart>& parts, bool deflate = true);

// Rewrites the uncompressed size recorded for the part `name` (local header and central
// directory) without touching its data: an archive that lies about what a part unpacks to.
std::string with_declared_size(std::string zip, const std::string& name, uint32_t size);

}  // namespace trevla::test
