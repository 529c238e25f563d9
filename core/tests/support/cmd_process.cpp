/*
 * Starts trevla-cmd on two pipes and exchanges lines of JSON with it. The senders all end in
 * send_line, which writes to the child's input, while read_answer gathers its output in buffer_
 * until a newline completes an answer. Closing the input is how finish lets the child end;
 * kill_now forces the end first and leaves the reaping to finish. pid_ and in_fd_ go back to -1
 * once released, so ending twice does no harm.
 */
#include "support/cmd_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/test_paths.h"

namespace trevla::test {

CmdProcess::CmdProcess(const std::filesystem::path& appdata, const std::filesystem::path& home,
                       const std::vector<std::string>& extra_env) {
  ::signal(SIGPIPE, SIG_IGN);  // a killed child must not take the test with it
  int in_pipe[2];
  int out_pipe[2];
  // With O_CLOEXEC the child keeps only the copies that dup2 puts on 0 and 1. Otherwise it would
  // also hold the write end of its own input and never see it close.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);

  std::vector<std::string> env = {"APPDATA=" + appdata.string(), "HOME=" + home.string(), "LANG=C.UTF-8"};
  // The sanitized build's settings reach the tool as they reach the test.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so env must be complete before this loop; a later
  // push_back could move them.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = TREVLA_CMD_PATH;
  char* argv[] = {program.data(), nullptr};
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("trevla-cmd could not start");
  }
}

CmdProcess::~CmdProcess() {
  if (pid_ > 0) finish();
  if (out_fd_ >= 0) ::close(out_fd_);
}

void CmdProcess::send(const std::string& name, const nlohmann::json& args) {
  send_request(nlohmann::json{{"cmd", name}, {"args", args}});
}

void CmdProcess::send_request(const nlohmann::json& request) { send_line(request.dump()); }

void CmdProcess::send_line(std::string line) {
  line += "\n";
  size_t off = 0;
  while (off < line.size()) {
    // A write may take only part of the line, and off marks where the next one goes on. As SIGPIPE
    // is ignored, a dead child shows up here as an error and not as a signal.
    ssize_t n = ::write(in_fd_, line.data() + off, line.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("trevla-cmd does not read");
    }
    off += static_cast<size_t>(n);
  }
}

nlohmann::json CmdProcess::read_answer() {
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      // One read can bring several answers or a piece of one. What follows the newline stays for
      // the next call: from "{}\n[1" this returns {} and keeps "[1".
      buffer_.erase(0, nl + 1);
      return nlohmann::json::parse(line);
    }
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the child's output has closed; an unfinished line in buffer_ is not handed out.
    if (n <= 0) throw std::runtime_error("trevla-cmd ended without an answer");
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

void CmdProcess::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  finish();
}

int CmdProcess::finish() {
  // The input is closed before the wait, because a child still reading requests would otherwise
  // not end and waitpid would block.
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  int status = 0;
  if (pid_ > 0) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  return status;
}

}  // namespace trevla::test
