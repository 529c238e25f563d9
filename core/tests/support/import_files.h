#pragma once
// The workbooks the import tests read, made once per build by make_import_files.py (openpyxl,
// odfpy, our own XLSB writer and three LibreOffice conversions) and kept under the build folder
// until the script changes. Never committed.
#include <filesystem>
#include <string>

namespace trevla::test {

// The folder holding the made files; the first caller makes them (others wait for it).
const std::filesystem::path& import_files();
// One made file's bytes.
std::string import_file(const std::string& name);

}  // namespace trevla::test
