// PLACEHOLDER until the start-up parameter loader lands: reads no file and
// always reports failure, as if "execute_parameters" were absent. Replace
// this header, do not extend it.
#ifndef SYSTEM_BRENNET_MANAGER_EXECUTE_PARAMETERS_IO_EXECUTE_PARAMETERS_IO_H_
#define SYSTEM_BRENNET_MANAGER_EXECUTE_PARAMETERS_IO_EXECUTE_PARAMETERS_IO_H_

namespace tolvane {

class ExecuteParametersLoader {
 public:
  bool LoadExecuteParameters(int* /*argc*/, char*** /*argv*/) { return false; }
};

}  // namespace tolvane

#endif  // SYSTEM_BRENNET_MANAGER_EXECUTE_PARAMETERS_IO_EXECUTE_PARAMETERS_IO_H_
