/*
 * Makes the import workbooks with a Python script and hands out their folder and contents. The
 * folder is named after a hash of the script's text, so a changed script gets a new one. A file
 * lock and a marker file let parallel test processes share one finished set.
 */
#include "support/import_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace trevla::test {

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path make_files() {
  const fs::path script = fs::path(TREVLA_SOURCE_DIR) / "core/tests/support/make_import_files.py";
  const std::string version = std::to_string(std::hash<std::string>{}(slurp(script)));
  const fs::path base = fs::path(TREVLA_BINARY_DIR) / "import-files";
  const fs::path done = base / version;
  fs::create_directories(base);
  // Test processes run side by side: one makes the files while the others wait on the lock.
  const int lock = ::open((base / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the import files");
  // Closing the descriptor releases the flock, on the early return and when something throws as
  // well.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  // Checked only under the lock, so a process that had to wait finds the set the first one
  // finished.
  if (fs::exists(done / "complete")) return done;
  const fs::path work = base / (version + ".part");
  // Clears what an interrupted run may have left behind.
  fs::remove_all(work);
  const std::string cmd = std::string("'") + TREVLA_PYTHON3 + "' '" + script.string() + "' '" + work.string() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_import_files.py failed");
  // The marker comes after the script has succeeded and before the rename, so a folder under the
  // final name that holds it is whole.
  std::ofstream(work / "complete") << "";
  fs::remove_all(done);
  fs::rename(work, done);
  return done;
}

}  // namespace

const fs::path& import_files() {
  static const fs::path dir = make_files();
  return dir;
}

std::string import_file(const std::string& name) { return slurp(import_files() / name); }

}  // namespace trevla::test
