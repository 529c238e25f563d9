#pragma once
// The desktop program: start-up, the window with the embedded page, the command channel, one
// running instance per user, restart, and the orderly end.
#include "db/location.h"

namespace trevla::shell {

inline constexpr const char* kAppId = trevla::kAppIdentifier;
inline constexpr const char* kProductName = "Trevla";

// Runs the program; the process's exit status. A failure before the window opens prints
// "error while running Trevla: <description>" on standard error and gives 101; a second start
// hands over to the running instance and gives 0. Does not return when the program restarts.
int run(int argc, char** argv);

}  // namespace trevla::shell
