/*
 * Answers the core's desktop requests without a window: links start a child process, a restart
 * request raises a counter, and the three pickers share one stored answer, normally empty, under a
 * mutex.
 */
#include "platform/headless_platform.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "api_error.h"

extern char** environ;

namespace trevla {

void HeadlessPlatform::open_external(const std::string& url) {
  // The address is one argv element handed straight to exec: no shell ever reads it.
  std::string program = "xdg-open";
  // argv needs writable char pointers, so the const url is copied.
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  const int err = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (err != 0) throw ApiError::io_errno(err);
  // Not waited for; a detached reaper collects it so no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait with EINTR; giving up then would leave the child
    // uncollected.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void HeadlessPlatform::relaunch() { relaunches_.fetch_add(1); }

void HeadlessPlatform::set_always_on_top(bool) { throw ApiError::validation("there is no window"); }

std::optional<std::string> HeadlessPlatform::next_dialog() {
  std::lock_guard lk(mutex_);
  std::optional<std::string> answer = std::move(next_answer_);
  // A moved-from optional still counts as holding a value, so it is reset; an answer serves one
  // dialog and the next gets nullopt.
  next_answer_.reset();
  return answer;
}

std::optional<std::string> HeadlessPlatform::pick_folder(const std::string&) { return next_dialog(); }

std::optional<std::string> HeadlessPlatform::pick_open_file(const std::string&, const std::vector<FileFilter>&) {
  return next_dialog();
}

std::optional<std::string> HeadlessPlatform::pick_save_file(const std::string&, const std::string&,
                                                            const std::vector<FileFilter>&) {
  return next_dialog();
}

#ifdef TREVLA_TEST_SEAMS
void HeadlessPlatform::set_next_dialog_answer(std::optional<std::string> answer) {
  std::lock_guard lk(mutex_);
  next_answer_ = std::move(answer);
}
#endif

}  // namespace trevla
