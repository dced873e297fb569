/*
 * Implements ipuctl's file and protobuf helpers: whole-file reads and writes through stdio that
 * report failures as "PATH: strerror", parsing of a batch from text format, silent parsing of the
 * binary wire form, and text rendering of statuses. The text parser reports into a FirstError
 * collector that keeps only its first error, which ParseBatchText turns into a 1-based
 * "NAME:LINE:COLUMN" location.
 */
#include "tools/ipuctl/batch_file.h"

#include <errno.h>
#include <string.h>

#include <cstdio>
#include <memory>

#include "google/protobuf/io/tokenizer.h"
#include "google/protobuf/stubs/logging.h"
#include "google/protobuf/text_format.h"

namespace ipuctl {
namespace {

// Keeps the first error the text parser reports.
class FirstError : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    if (seen_) return;
    seen_ = true;
    line_ = line;
    column_ = column;
    message_ = message;
  }

  bool seen() const { return seen_; }
  // "NAME:LINE:COLUMN: message", 1-based.
  std::string Describe(const std::string& name) const {
    return name + ":" + std::to_string(line_ + 1) + ":" +
           std::to_string(column_ + 1) + ": " + message_;
  }

 private:
  bool seen_ = false;
  int line_ = 0;
  int column_ = 0;
  std::string message_;
};

// Deleter that lets unique_ptr close the FILE on every return path of ReadFile.
struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

bool ReadFile(const std::string& path, std::string* bytes, std::string* error) {
  std::unique_ptr<FILE, FileCloser> f(fopen(path.c_str(), "rb"));
  if (!f) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  bytes->clear();
  // A short read ends the loop, whether from end of file or from an error, and ferror below tells
  // the two apart. A file of exactly 65536 bytes therefore takes a second read that returns 0.
  char chunk[65536];
  for (;;) {
    size_t n = fread(chunk, 1, sizeof(chunk), f.get());
    bytes->append(chunk, n);
    if (n < sizeof(chunk)) break;
  }
  if (ferror(f.get())) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const void* data, size_t size,
               std::string* error) {
  // fclose is called explicitly so that a failure while flushing buffered data is reported rather
  // than lost.
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  // errno is saved before fclose can overwrite it. A close failure replaces the cause only when
  // the write itself succeeded, so the first failure is the one reported.
  bool ok = fwrite(data, 1, size, f) == size;
  int saved = errno;
  if (fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) *error = path + ": " + strerror(saved);
  return ok;
}

bool ParseBatchText(const std::string& name, const std::string& text,
                    ipu::CommandMessages* batch, std::string* error) {
  FirstError errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  // The located first error is preferred; the generic message covers a parse that failed with
  // nothing recorded by the collector.
  if (parser.ParseFromString(text, batch)) return true;
  *error = errors.seen() ? errors.Describe(name)
                         : name + ": not an ipu.CommandMessages";
  return false;
}

bool ParseBatchBytes(const std::string& bytes, ipu::CommandMessages* batch) {
  // The runtime would log the invalid UTF-8 it refuses; the caller reports.
  google::protobuf::LogSilencer silence;
  // The silencer lives until return, so only this parse is quiet.
  return batch->ParseFromString(bytes);
}

std::string StatusText(const ipu::CommandStatusMessages& statuses) {
  std::string text;
  google::protobuf::TextFormat::PrintToString(statuses, &text);
  return text;
}

}  // namespace ipuctl
