/*
 * Hands argv minus the program name to calibdump::Run and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/calibdump/calibdump.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return calibdump::Run(args, std::cout, std::cerr);
}
