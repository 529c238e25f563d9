/*
 * Points the process's environment at a fresh temporary folder for the life of an object, and
 * gives tests repeatable keys and raw file contents. The old values are saved before they are
 * overwritten, and put back before the folder goes. The environment belongs to the whole process,
 * so overlapping objects must end in reverse order of creation.
 */
#include "support/temp_app_env.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace trevla::testing {

namespace {
const char* const kVars[] = {"APPDATA", "HOME", "XDG_DATA_HOME"};
}

TempAppEnv::TempAppEnv() {
  // mkdtemp writes the chosen name over the X's, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "trevla-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  fs::create_directories(appdata());
  fs::create_directories(home());
  for (const char* v : kVars) {
    const char* old = ::getenv(v);
    // nullopt records a variable that was not set, which the destructor must unset rather than
    // leave as an empty string.
    saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
  }
  ::setenv("APPDATA", appdata().c_str(), 1);
  ::setenv("HOME", home().c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
}

TempAppEnv::~TempAppEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

fs::path TempAppEnv::app_dir() const {
  fs::path dir = appdata() / "com.trevla.desktop";
  fs::create_directories(dir);
  return dir;
}

std::array<uint8_t, 32> test_key(uint8_t seed) {
  std::array<uint8_t, 32> k{};
  // Seed 1 gives 38, 49, 60 and so on, modulo 256. As 37 is odd, no two seeds share a first byte.
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed * 37 + i * 11 + 1);
  return k;
}

std::string read_file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace trevla::testing
