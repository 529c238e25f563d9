#pragma once
// trevla-cmd as a child process with its own APPDATA and HOME: requests in, one JSON answer per
// request out. The child can be killed at any moment (SIGKILL), as a crash would.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trevla::test {

class CmdProcess {
 public:
  // Starts trevla-cmd with APPDATA = `appdata`, HOME = `home` and nothing else of ours but the
  // "NAME=value" entries of `extra_env` (proxy variables, for instance).
  CmdProcess(const std::filesystem::path& appdata, const std::filesystem::path& home,
             const std::vector<std::string>& extra_env = {});
  ~CmdProcess();
  CmdProcess(const CmdProcess&) = delete;
  CmdProcess& operator=(const CmdProcess&) = delete;

  // Sends {"cmd": name, "args": args} without waiting for the answer.
  void send(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // Sends one whole request line as it stands (the test seams: {"test_clock": ms}, ...).
  void send_request(const nlohmann::json& request);
  // Sends one request line as written, for texts a JSON value cannot hold (a key given twice).
  void send_line(std::string line);
  // The next answer line, parsed; throws std::runtime_error when the child is gone.
  nlohmann::json read_answer();
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    send(name, args);
    return read_answer();
  }
  // SIGKILL and reap.
  void kill_now();
  // Closes its input and waits for it; the exit status as waitpid gives it.
  int finish();

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;   // the child's standard input
  int out_fd_ = -1;  // the child's standard output
  std::string buffer_;
};

}  // namespace trevla::test
