/*
 * Out-of-line default destructor for the abstract hardware access layer.
 */
#include "compiler/common/hal_interface.h"

namespace ipu {

HalInterface::~HalInterface() = default;

}  // namespace ipu
