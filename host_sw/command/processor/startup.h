// Pieces of the ipuctld entry point that are worth testing on their own.
#ifndef HOST_SW_COMMAND_PROCESSOR_STARTUP_H_
#define HOST_SW_COMMAND_PROCESSOR_STARTUP_H_

#include <string>

namespace ipu {

// The warning logged when the start-up parameter file could not be loaded:
// it names the program path (argv[0], or "(null)" when there is none).
std::string ExecuteParametersWarning(int argc, char** argv);

// Makes SIGTERM end the process with status 0: `on_sigterm` runs first, then
// standard output is flushed. The signal handler itself only wakes a watcher
// thread, which does that work outside signal context, so a signal that lands
// inside malloc or under a lock cannot deadlock the exit. Call once, from the
// main thread.
void InstallSigtermHandler(void (*on_sigterm)());

}  // namespace ipu

#endif  // HOST_SW_COMMAND_PROCESSOR_STARTUP_H_
