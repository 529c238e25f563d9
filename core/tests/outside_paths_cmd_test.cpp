// Files the core reads by a path it did not make: every command that takes a path, and the key
// file beside the journal, answered at once with a clear error for anything but a regular file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "command_list.h"
#include "db/location.h"
#include "support/journal_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using trevla::ojson;

class OutsidePaths : public trevla::testing::JournalFixture {
 protected:
  void SetUp() override {
    dir_ = env_.home() / "paths";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (socket_fd_ >= 0) ::close(socket_fd_);
  }

  // A listening Unix socket at `path`.
  void make_socket(const fs::path& path) {
    socket_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_fd_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(socket_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  }

  // The kinds of path that are not a regular file, each also behind a link, with the message a
  // reader gives for it.
  struct Kind {
    std::string what;
    fs::path path;
    std::string message;
  };
  std::vector<Kind> kinds() {
    const std::string not_regular = "io error: not a regular file";
    const std::string folder = "io error: Is a directory (os error 21)";
    EXPECT_EQ(::mkfifo((dir_ / "fifo.csv").c_str(), 0600), 0);
    make_socket(dir_ / "socket.csv");
    fs::create_directories(dir_ / "folder.csv");
    std::vector<Kind> out = {
        {"a FIFO", dir_ / "fifo.csv", not_regular},
        {"a socket", dir_ / "socket.csv", not_regular},
        {"a device", "/dev/zero", not_regular},
        {"a folder", dir_ / "folder.csv", folder},
    };
    for (size_t i = 0, n = out.size(); i < n; ++i) {
      const fs::path link = dir_ / ("link-" + std::to_string(i));
      fs::create_symlink(out[i].path, link);
      out.push_back({"a link to " + out[i].what, link, out[i].message});
    }
    return out;
  }

  // Sends a command without waiting and awaits its answer with a bound. A reader stuck on a FIFO
  // is let go by opening the FIFO's other end once, so a failing test ends instead of hanging.
  std::optional<trevla::Reply> answer(const std::string& name, const json& args, const std::vector<fs::path>& fifos) {
    auto promise = std::make_shared<std::promise<trevla::Reply>>();
    auto answered = promise->get_future();
    dispatcher_->dispatch(name, args, [promise](trevla::Reply r) { promise->set_value(std::move(r)); });
    if (answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return answered.get();
    for (const fs::path& f : fifos) {
      const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    answered.wait();
    return std::nullopt;
  }

  // A later command is still answered.
  void expect_next_answered(const std::string& what) {
    const trevla::Reply r = call("app_version");
    EXPECT_TRUE(r.ok) << "after " << what << ": " << r.value.dump();
  }

  fs::path dir_;
  int socket_fd_ = -1;
};

// The value each argument of a path-taking command gets besides the path: what it needs to come
// as far as reading the file.
json args_for(const trevla::CommandSpec& spec, const std::string& path, const json& mapping) {
  json args = json::object();
  for (const trevla::ArgSpec& a : spec.args) {
    if (a.key == "path") {
      args[a.key] = path;
    } else if (a.type == trevla::ArgType::record && a.type_name == "Mapping") {
      args[a.key] = mapping;
    } else if (a.optional) {
      continue;
    } else if (a.type == trevla::ArgType::boolean) {
      args[a.key] = false;
    } else if (a.type == trevla::ArgType::text) {
      args[a.key] = "a password";
    } else {
      ADD_FAILURE() << spec.name << ": no value for `" << a.key << "`";
    }
  }
  return args;
}

TEST_F(OutsidePaths, EveryPathArgumentAnswersAtOnceForAnythingButARegularFile) {
  // A mapping the core itself guessed, so the mapped commands get as far as the file.
  const fs::path csv = dir_ / "trades.csv";
  std::ofstream(csv) << "Date,Pair,Side,Price,Amount\n2024-01-02 03:04:05,BTCUSDT,BUY,100,1\n";
  const ojson sniffed = ok("sniff_import_file", {{"path", csv.string()}});
  ASSERT_TRUE(sniffed.contains("guess")) << sniffed.dump();
  const json mapping = json::parse(sniffed["guess"].dump());

  // Backup folders are named by folders, not files: they answer with their own refusals, so
  // only the promptness of their answer is checked.
  const std::set<std::string> folder_commands = {"delete_backup", "restore_backup"};
  std::set<std::string> seen;
  const auto kinds_list = kinds();
  for (const trevla::CommandSpec& spec : trevla::command_specs()) {
    const bool takes_path =
        std::any_of(spec.args.begin(), spec.args.end(), [](const trevla::ArgSpec& a) { return a.key == "path"; });
    if (!takes_path) continue;
    seen.insert(spec.name);
    for (const Kind& k : kinds_list) {
      const std::string what = spec.name + " on " + k.what;
      const auto r = answer(spec.name, args_for(spec, k.path.string(), mapping), {dir_ / "fifo.csv"});
      ASSERT_TRUE(r.has_value()) << what << ": no answer until the FIFO was written to";
      EXPECT_FALSE(r->ok) << what;
      if (!folder_commands.contains(spec.name)) {
        EXPECT_EQ(r->value["message"], k.message) << what;
      }
      expect_next_answered(what);
    }
  }
  // Every command with a path is in the table; a new one joins it by its argument.
  EXPECT_EQ(seen, (std::set<std::string>{"commit_import", "commit_mapped_import", "delete_backup", "preview_import",
                                         "preview_mapped_import", "restore_backup", "sniff_import_file"}));
  // A link to a regular file is still read.
  fs::create_symlink(csv, dir_ / "link-to-trades.csv");
  EXPECT_EQ(ok("sniff_import_file", {{"path", (dir_ / "link-to-trades.csv").string()}}), sniffed);
}

// The key file beside the journal read while locked: something else in its place is refused at
// once, and the store answers afterwards.
TEST_F(OutsidePaths, KeyFileThatIsNoRegularFileIsRefusedAtOnce) {
  ok("lock");
  const fs::path key = trevla::key_path_for(env_.app_dir() / "trevla.db");
  const std::vector<std::pair<std::string, json>> readers = {
      {"unlock", {{"password", "a password"}}},
      {"key_status", json::object()},
      {"unlock_with_recovery", {{"recovery", "a recovery code"}}},
  };
  // Each kind through a link in the key file's place, and a FIFO and a folder in its place.
  std::vector<Kind> cases = kinds();
  cases.push_back({"a FIFO", key, "io error: not a regular file"});
  cases.push_back({"a folder", key, "io error: Is a directory (os error 21)"});
  for (const Kind& k : cases) {
    fs::remove(key);
    if (k.path != key) {
      fs::create_symlink(k.path, key);
    } else if (k.what == "a FIFO") {
      ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
    } else {
      fs::create_directory(key);
    }
    for (const auto& [name, args] : readers) {
      const std::string what = name + " with " + k.what + (k.path == key ? " as" : " linked as") + " the key file";
      const auto r = answer(name, args, {key});
      ASSERT_TRUE(r.has_value()) << what << ": no answer until the FIFO was written to";
      EXPECT_FALSE(r->ok) << what;
      EXPECT_EQ(r->value["message"], k.message) << what;
      expect_next_answered(what);
    }
  }
}

}  // namespace
