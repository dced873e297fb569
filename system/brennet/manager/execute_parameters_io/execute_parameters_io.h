// The start-up parameter file of ipuctld: "execute_parameters" beside the
// executable, one tolvane.ExecuteParameters message, which appends
// command-line arguments and sets and removes environment variables before
// the flags are parsed.
#ifndef SYSTEM_BRENNET_MANAGER_EXECUTE_PARAMETERS_IO_EXECUTE_PARAMETERS_IO_H_
#define SYSTEM_BRENNET_MANAGER_EXECUTE_PARAMETERS_IO_EXECUTE_PARAMETERS_IO_H_

#include <deque>
#include <string>
#include <vector>

namespace tolvane {

// The parameter file's path for the program path `argv0`: its directory
// joined with "execute_parameters".
std::string ExecuteParametersPath(const std::string& argv0);

class ExecuteParametersLoader {
 public:
  // Reads the file beside argv[0]. Appends its extra arguments (replacing
  // *argc and *argv with this loader's own, which live as long as the loader)
  // and applies its environment settings, then its removals, in order. True
  // when the file was read and every environment change succeeded; failures
  // log one ERROR line.
  bool LoadExecuteParameters(int* argc, char*** argv);

 private:
  std::deque<std::string> args_;  // stable addresses
  std::vector<char*> argv_;
};

}  // namespace tolvane

#endif  // SYSTEM_BRENNET_MANAGER_EXECUTE_PARAMETERS_IO_EXECUTE_PARAMETERS_IO_H_
