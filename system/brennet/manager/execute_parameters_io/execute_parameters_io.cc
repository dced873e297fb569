/*
 * Reads the parameter file beside argv[0] as one ExecuteParameters message and applies it: extra
 * arguments go onto a copy of the command line owned by the loader, then each set_env entry, then
 * each unset_env entry. An open, parse or environment failure logs and returns false at once,
 * keeping any changes made before it.
 */
#include "system/brennet/manager/execute_parameters_io/execute_parameters_io.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>

#include "base/logging.h"
#include "protocol/execute_parameters.pb.h"

namespace tolvane {

std::string ExecuteParametersPath(const std::string& argv0) {
  static const char kName[] = "execute_parameters";
  size_t slash = argv0.rfind('/');
  std::string dir;
  // For "/ipuctld" the slash is at 0 and the prefix would be empty, so the root is kept
  // explicitly.
  if (slash == 0) {
    dir = "/";
  } else if (slash != std::string::npos) {
    dir = argv0.substr(0, slash);
  }
  if (dir.empty()) return kName;
  if (dir.back() == '/') return dir + kName;
  return dir + "/" + kName;
}

bool ExecuteParametersLoader::LoadExecuteParameters(int* argc, char*** argv) {
  if (*argc < 1) {
    LOG(FATAL) << "No command line arguments given, unable to load execute "
                  "parameters.";
  }
  std::string path = ExecuteParametersPath((*argv)[0]);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    LOG(ERROR) << "Open failed:" << path;
    return false;
  }
  ExecuteParameters params;
  if (!params.ParseFromIstream(&in)) {
    LOG(ERROR) << "ParseFromIstream failed:" << path;
    return false;
  }

  if (params.extra_args_size() > 0) {
    args_.clear();
    argv_.clear();
    // The deque keeps its strings in place as it grows, so the pointers taken from it afterwards
    // stay valid.
    for (int i = 0; i < *argc; ++i) args_.emplace_back((*argv)[i]);
    for (const std::string& arg : params.extra_args()) args_.push_back(arg);
    for (std::string& arg : args_) argv_.push_back(&arg[0]);
    // The C convention: argv[argc] is a null pointer.
    argv_.push_back(nullptr);
    *argc = static_cast<int>(args_.size());
    *argv = argv_.data();
  }

  // Settings run before removals, so a name both set and unset ends removed.
  for (const SetEnv& env : params.set_env()) {
    if (setenv(env.name().c_str(), env.value().c_str(),
               env.overwrite() ? 1 : 0) != 0) {
      LOG(ERROR) << "setenv failed:" << strerror(errno);
      return false;
    }
  }
  for (const std::string& name : params.unset_env()) {
    if (unsetenv(name.c_str()) != 0) {
      LOG(ERROR) << "unsetenv failed:" << strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace tolvane
