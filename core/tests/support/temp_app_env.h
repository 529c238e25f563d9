#pragma once
// A fresh temporary folder standing in for the user's home: APPDATA and HOME point into it,
// XDG_DATA_HOME is cleared, and everything is put back (and the folder removed) afterwards.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trevla::testing {

class TempAppEnv {
 public:
  TempAppEnv();
  ~TempAppEnv();
  TempAppEnv(const TempAppEnv&) = delete;
  TempAppEnv& operator=(const TempAppEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path appdata() const { return root_ / "appdata"; }
  std::filesystem::path home() const { return root_ / "home"; }
  // APPDATA/com.trevla.desktop, created.
  std::filesystem::path app_dir() const;

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A deterministic 32-byte key (distinct per seed).
std::array<uint8_t, 32> test_key(uint8_t seed);

// The whole file, as bytes; empty when missing.
std::string read_file_bytes(const std::filesystem::path& file);

}  // namespace trevla::testing
