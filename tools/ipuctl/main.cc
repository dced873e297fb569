// ipuctl: the host tool that drives ipuctld over the brennet link. See
// `ipuctl --help` and README.
#include <cstdio>

#include "tools/ipuctl/cli.h"

int main(int argc, char** argv) {
  return ipuctl::Main(argc, argv, ipuctl::Io{stdout, stderr});
}
