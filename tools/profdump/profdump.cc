// profdump: summarises an ipuctld profile file.
//
//   profdump FILE [--trace OUT.json]
//
// Prints one row per section kind (count, total, mean, median, 99th
// percentile and max, in microseconds); with --trace also writes the records
// as a trace-event JSON file for trace viewers.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "host_sw/profile/profile_reader.h"

namespace {

// Prints the help text to the given stream; the exit code is 0 when it goes to stdout (asked for
// with --help or -h) and 2 when it goes to stderr as a usage error.
int Usage(FILE* to) {
  fprintf(
      to,
      "usage: profdump FILE [--trace OUT.json]\n"
      "Summarises a profile file written by ipuctld --profiler_timing_out.\n"
      "  --trace OUT.json  also write the records as trace-event JSON\n");
  return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, trace;
  // Only the first argument not starting with '-' becomes the input; a second such argument, an
  // unknown option, or a bare --trace with no value after it all fall through to a usage error.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      return Usage(stdout);
    } else if (strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      trace = argv[++i];
    } else if (strncmp(argv[i], "--trace=", 8) == 0) {
      trace = argv[i] + 8;
    } else if (argv[i][0] != '-' && input.empty()) {
      input = argv[i];
    } else {
      return Usage(stderr);
    }
  }
  if (input.empty()) return Usage(stderr);

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    fprintf(stderr, "profdump: cannot open %s: %s\n", input.c_str(),
            strerror(errno));
    return 1;
  }
  // The whole file is read into memory before parsing, so ParseProfile works on one byte string.
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // ParseProfile yields the records parsed so far plus an error string; the table and trace are
  // still produced from those records, and the error is reported last.
  profile::ProfileFile file = profile::ParseProfile(bytes);

  printf("%-26s %8s %12s %10s %10s %10s %10s\n", "section", "count", "total_us",
         "mean_us", "median_us", "p99_us", "max_us");
  for (const auto& [kind, s] : profile::Summarize(file.records)) {
    // Each field is cast to unsigned long long so that %llu matches whatever integer width the
    // summary uses.
    printf("%-26s %8zu %12llu %10.1f %10llu %10llu %10llu\n",
           profile::ProfileKindName(kind).c_str(), s.count,
           static_cast<unsigned long long>(s.total), s.mean,
           static_cast<unsigned long long>(s.median),
           static_cast<unsigned long long>(s.p99),
           static_cast<unsigned long long>(s.max));
  }
  printf("%zu records\n", file.records.size());

  if (!trace.empty()) {
    std::ofstream out(trace);
    profile::WriteTraceJson(file.records, out);
    // The stream state is checked only after writing, so a failure to open or to write is reported
    // the same way, with exit code 1.
    if (!out) {
      fprintf(stderr, "profdump: cannot write %s\n", trace.c_str());
      return 1;
    }
  }
  // A parse error still exits 1 after partial output, as with a truncated last record.
  if (!file.error.empty()) {
    fprintf(stderr, "profdump: %s: %s\n", input.c_str(), file.error.c_str());
    return 1;
  }
  return 0;
}
