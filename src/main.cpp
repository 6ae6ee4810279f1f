#include "app/run.hpp"

// The main thread keeps the name the system gives it: on Linux that name is the process's own (/proc/PID/comm), so
// renaming it would hide the program from process lists, pgrep and killall.
int main(int argc, char** argv) { return korvalin::run(argc, argv); }
