#pragma once

namespace korvalin {

// The program: start folder, application shell, event loop. Returns the process exit code.
int run(int argc, char** argv);

}  // namespace korvalin
