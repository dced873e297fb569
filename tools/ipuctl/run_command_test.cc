/*
 * Tests ipuctl run from the outside in: argument parsing, loading of batch files, the plan of
 * which flushes ipuctld will answer, then the whole RunRun against a FakeDaemon on the default
 * port, and last Main's help and usage errors. Files gives each test a temporary directory for
 * inputs and outputs. Output captures what a subcommand writes to its out and err streams, so the
 * text can be compared exactly. The subcommand tests start the daemon before calling Run, and they
 * read what the daemon received only after waiting for those messages to arrive.
 */
#include "tools/ipuctl/run_command.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"
#include "platform/sim/scoped_platform.h"
#include "tools/ipuctl/batch_file.h"
#include "tools/ipuctl/fake_daemon.h"
#include "tools/ipuctl/subcommands.h"

namespace ipuctl {
namespace {

using ::ipuctl::testing::FakeDaemon;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A directory of input files for one test.
class Files {
 public:
  // Each Files owns a fresh directory from MakeTempDir, and the destructor removes it, so a test's
  // files go away when its Files does.
  Files() : dir_(platform::sim::MakeTempDir()) {}
  ~Files() { platform::sim::RemoveDir(dir_); }

  // Writes through the tool's own WriteFile and returns the full path even when writing failed;
  // EXPECT_TRUE reports the failure and lets the test go on, so it fails later on content.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::string error;
    EXPECT_TRUE(WriteFile(path, bytes.data(), bytes.size(), &error)) << error;
    return path;
  }
  // Reads back a file that a subcommand wrote, such as a --save-payload target; a missing file
  // gives an empty string and a failed expectation.
  std::string Read(const std::string& name) {
    std::string bytes, error;
    EXPECT_TRUE(ReadFile(dir_ + "/" + name, &bytes, &error)) << error;
    return bytes;
  }
  // Only builds the path, for files that must not exist yet or that the code under test should
  // create.
  std::string Path(const std::string& name) { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Captures what a subcommand writes.
class Output {
 public:
  // Both streams are anonymous temporary files, so the subcommand can write any amount and the
  // test reads all of it afterwards.
  Output() : out_(tmpfile()), err_(tmpfile()) {}
  ~Output() {
    fclose(out_);
    fclose(err_);
  }
  // Io gets the FILE pointers, but Output keeps them and closes them in its destructor, so an Io
  // must not be used after its Output is gone.
  Io io() const { return Io{out_, err_}; }
  std::string out() const { return Contents(out_); }
  std::string err() const { return Contents(err_); }

 private:
  // Flushes first so that buffered writes reach the file, then rewinds and reads to the end;
  // because each call starts from the beginning, calling it twice returns the whole text both
  // times.
  static std::string Contents(FILE* f) {
    fflush(f);
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
    return s;
  }
  FILE* out_;
  FILE* err_;
};

// --- Arguments -------------------------------------------------------------

struct ArgsCase {
  // The arguments after run, without the subcommand name.
  std::vector<std::string> args;
  // Expected batches as "path", "raw:path", with "<payload" and ">save".
  std::vector<std::string> batches;
  // Cases without --port or --timeout-ms expect 13 and 5000.
  int32_t port;
  int64_t timeout_ms;
};

// Renders a batch compactly so that a whole parse result compares as a vector of strings: a --raw
// r batch with --payload p before it shows as raw:r<p, and with --save-payload s after it as
// raw:r>s.
std::string Show(const RunBatch& b) {
  std::string s = (b.raw ? "raw:" : "") + b.path;
  if (!b.payload_path.empty()) s += "<" + b.payload_path;
  if (!b.save_path.empty()) s += ">" + b.save_path;
  return s;
}

// Options may come before, between or after batch names, as --name value or --name=value.
// --payload binds to the next batch and --save-payload to the one just before it: in the fourth
// case, in and out both attach to a, and in the fifth, s attaches to the first r.
TEST(RunArgs, AcceptedForms) {
  const ArgsCase cases[] = {
      {{"a.txtpb"}, {"a.txtpb"}, 13, 5000},
      {{"--port", "7", "--timeout-ms=250", "a", "b"}, {"a", "b"}, 7, 250},
      {{"a", "--port=0", "b"}, {"a", "b"}, 0, 5000},
      {{"--payload", "in", "a", "--save-payload", "out", "--raw", "r"},
       {"a<in>out", "raw:r"},
       13,
       5000},
      {{"--raw", "r", "--save-payload", "s", "--payload", "p", "--raw", "q"},
       {"raw:r>s", "raw:q<p"},
       13,
       5000},
      {{"--timeout-ms", "0", "a"}, {"a"}, 13, 0},
  };
  for (const ArgsCase& c : cases) {
    RunArgs run;
    std::string error;
    ASSERT_TRUE(ParseRunArgs(c.args, &run, &error)) << error;
    std::vector<std::string> got;
    for (const RunBatch& b : run.batches) got.push_back(Show(b));
    EXPECT_EQ(got, c.batches) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.link.port, c.port);
    EXPECT_EQ(run.link.timeout_ms, c.timeout_ms);
  }
}

// Each case only needs the message to appear inside the error. The --save-payload cases show that
// it must directly follow a batch, with no option between them and no second one on the same
// batch. 2147483648 is one more than the largest int32_t.
TEST(RunArgs, Mistakes) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "no batch given"},
      {{"--port", "x", "a"}, "--port \"x\": expected a number"},
      {{"--port", "-1", "a"}, "--port \"-1\""},
      {{"--port", "2147483648", "a"}, "--port \"2147483648\""},
      {{"a", "--port"}, "--port needs a port number"},
      {{"--timeout-ms", "-5", "a"}, "--timeout-ms \"-5\""},
      {{"--timeout-ms", "5s", "a"}, "--timeout-ms \"5s\""},
      {{"--save-payload", "out", "a"}, "must come right after the batch"},
      {{"a", "--port", "1", "--save-payload", "out"},
       "must come right after the batch"},
      {{"a", "--save-payload", "x", "--save-payload", "y"},
       "must come right after the batch"},
      {{"--payload", "p", "--payload", "q", "a"}, "without a batch between"},
      {{"a", "--payload", "p"}, "--payload p is not followed by a batch"},
      {{"--raw"}, "--raw needs a file name"},
      {{"--frobnicate", "a"}, "unknown option --frobnicate"},
  };
  for (const auto& [args, message] : cases) {
    RunArgs run;
    std::string error;
    EXPECT_FALSE(ParseRunArgs(args, &run, &error))
        << ::testing::PrintToString(args);
    EXPECT_THAT(error, HasSubstr(message)) << ::testing::PrintToString(args);
  }
}

// --- Files -----------------------------------------------------------------

TEST(LoadBatch, TextBatchParses) {
  Files files;
  RunBatch entry;
  // Comments, field names and a type given by number all go through the text parser; the assertion
  // below shows that 103 comes back as CTRL_EXEC_BUFFER.
  entry.path = files.Write("a.txtpb",
                           "# a comment\n"
                           "queue_id: 4\n"
                           "commands { id: 9 type: CTRL_GET_TIMESTAMP }\n"
                           "commands { id: 10 type: 103 }\n");
  LoadedBatch loaded;
  std::string error;
  ASSERT_TRUE(LoadBatch(entry, &loaded, &error)) << error;
  EXPECT_TRUE(loaded.parsed);
  EXPECT_EQ(loaded.batch.queue_id(), 4u);
  ASSERT_EQ(loaded.batch.commands_size(), 2);
  EXPECT_EQ(loaded.batch.commands(1).type(),
            ipu::CommandMessage::CTRL_EXEC_BUFFER);
}

TEST(LoadBatch, ParseErrorNamesFileLineAndColumn) {
  // The position is where the text parser stopped: the offending token, or
  // for a bad value the token after it.
  const std::pair<std::string, std::string> cases[] = {
      {"queue_id: 0\nqueue_id 1\n", ":2:10: Expected \":\", found \"1\"."},
      {"queue_id: 0\ncommands {\n  id: 1 type: NO_SUCH_TYPE\n}\n",
       ":4:1: Unknown enumeration value of \"NO_SUCH_TYPE\" for field "
       "\"type\"."},
      {"commands { id: 1 typo: 3 }",
       ":1:22: Message type \"ipu.CommandMessage\" has no field named "
       "\"typo\"."},
      {"queue_id: 0\n\tcommands { id: 1 ", ":2:26: Expected identifier, got: "},
  };
  Files files;
  for (const auto& [text, message] : cases) {
    RunBatch entry;
    entry.path = files.Write("bad.txtpb", text);
    LoadedBatch loaded;
    std::string error;
    EXPECT_FALSE(LoadBatch(entry, &loaded, &error));
    // The whole error is compared: the path, then :line:column:, then the parser's text.
    EXPECT_EQ(error, entry.path + message);
  }
}

// A missing file gives its path followed by the system's error text. An empty payload file is
// refused even though it reads fine, and the same loaded and error are reused for both checks.
TEST(LoadBatch, UnreadableFilesAndEmptyPayload) {
  Files files;
  LoadedBatch loaded;
  std::string error;
  RunBatch missing;
  missing.path = files.Path("missing.txtpb");
  EXPECT_FALSE(LoadBatch(missing, &loaded, &error));
  EXPECT_EQ(error, missing.path + ": No such file or directory");

  RunBatch entry;
  entry.path = files.Write("a.txtpb", "queue_id: 1\n");
  entry.payload_path = files.Write("empty", "");
  EXPECT_FALSE(LoadBatch(entry, &loaded, &error));
  EXPECT_EQ(error,
            entry.payload_path + ": empty; a payload needs at least one byte");
}

TEST(LoadBatch, RawBodyIsKeptWhetherItParsesOrNot) {
  Files files;
  ipu::CommandMessages batch;
  batch.set_queue_id(2);
  batch.add_commands()->set_id(5);
  const std::string good = batch.SerializeAsString();
  // A string member (cfg_or_dev_path of ipu_init, member 200) holding 0xff.
  ipu::CommandMessages init;
  init.add_commands()->mutable_ipu_init()->set_cfg_or_dev_path("A");
  std::string bad = init.SerializeAsString();
  // Checks that the last serialized byte is the string's only byte before it is overwritten, so
  // the change lands inside the string field and not in a tag or length.
  ASSERT_EQ(bad.back(), 'A');
  // With that byte replaced the body no longer parses, yet LoadBatch still succeeds and keeps the
  // bytes; parsed only records whether ipuctld will read it.
  bad.back() = '\xff';

  RunBatch entry;
  entry.raw = true;
  LoadedBatch loaded;
  std::string error;
  entry.path = files.Write("good.bin", good);
  // The same loaded is reused for the second file, so the second load must overwrite parsed and
  // raw_body.
  ASSERT_TRUE(LoadBatch(entry, &loaded, &error)) << error;
  EXPECT_TRUE(loaded.parsed);
  EXPECT_EQ(loaded.raw_body, good);
  EXPECT_EQ(loaded.batch.queue_id(), 2u);

  entry.path = files.Write("bad.bin", bad);
  ASSERT_TRUE(LoadBatch(entry, &loaded, &error)) << error;
  EXPECT_FALSE(loaded.parsed);
  EXPECT_EQ(loaded.raw_body, bad);
}

// --- Which flushes are answered --------------------------------------------

LoadedBatch Loaded(const std::string& name, const std::string& text) {
  // Builds a LoadedBatch straight from text through ParseBatchText, with no file; the name serves
  // as the path that notes mention.
  LoadedBatch b;
  b.entry.path = name;
  std::string error;
  b.parsed = ParseBatchText(name, text, &b.batch, &error);
  EXPECT_TRUE(b.parsed) << error;
  return b;
}

// For example, q0:b5 stands for queue 0's answer to the batch at index 5.
std::vector<std::string> Show(const std::vector<ExpectedAnswer>& answers) {
  std::vector<std::string> out;
  for (const ExpectedAnswer& a : answers) {
    out.push_back("q" + std::to_string(a.queue_id) + ":b" +
                  std::to_string(a.batch));
  }
  return out;
}

TEST(PlanAnswers, FollowsTheRulesOfTheDaemon) {
  // A default LoadedBatch has parsed false; because raw is set, its note calls it --raw junk.
  LoadedBatch unparsed;
  unparsed.entry.path = "junk";
  unparsed.entry.raw = true;
  std::vector<LoadedBatch> batches = {
      // Ids 1, 2 accepted: the flush is answered.
      Loaded("a",
             "queue_id: 0 commands { id: 1 type: CTRL_GET_TIMESTAMP } "
             "commands { id: 2 type: CTRL_FLUSH_STATUSES }"),
      // Id 2 refused (not above 2), then 3 accepted and answered.
      Loaded("b",
             "queue_id: 0 commands { id: 2 type: CTRL_FLUSH_STATUSES } "
             "commands { id: 3 type: CTRL_FLUSH_STATUSES }"),
      // Another queue counts its ids on its own.
      Loaded("c", "queue_id: 31 commands { id: 1 type: CTRL_FLUSH_STATUSES }"),
      // Dropped: queue 32.
      Loaded("d", "queue_id: 32 commands { id: 1 type: CTRL_FLUSH_STATUSES }"),
      unparsed,
      // An invalid type still uses up its id: the flush with 5 is refused.
      Loaded("e",
             "commands { id: 5 type: CTRL_EXEC_BUFFER } "
             "commands { id: 5 type: CTRL_FLUSH_STATUSES } "
             "commands { id: 6 type: CTRL_FLUSH_STATUSES }"),
      // No flush: nothing answers it.
      Loaded("f", "queue_id: 1 commands { id: 1 type: CTRL_GET_TIMESTAMP }"),
  };
  // Tracing queue 0: a leaves its last id at 2. In b, flush 2 is refused and 3 is accepted,
  // leaving 3. e has no queue_id, so it is on queue 0: its first 5 is accepted, the second 5 is
  // refused, and 6 is answered. That gives answers for indexes 0, 1 and 5 on queue 0 and index 2
  // on queue 31, in batch order. d, the unparsed index 4 and f get no answer, and f gets no note
  // because it never asks for a flush.
  std::vector<std::string> notes;
  EXPECT_THAT(Show(PlanAnswers(batches, &notes)),
              ElementsAre("q0:b0", "q0:b1", "q31:b2", "q0:b5"));
  EXPECT_THAT(
      notes,
      ElementsAre("b: CTRL_FLUSH_STATUSES id 2 is not above 2 on queue 0; "
                  "ipuctld refuses it and sends nothing for it",
                  "d is for queue 32; ipuctld drops batches for queues 32 and "
                  "above without statuses",
                  "--raw junk does not parse as ipu.CommandMessages; ipuctld "
                  "drops it without statuses",
                  "e: CTRL_FLUSH_STATUSES id 5 is not above 5 on queue 0; "
                  "ipuctld refuses it and sends nothing for it"));
}

// --- The whole subcommand against a stand-in daemon ------------------------

class RunCommandTest : public ::testing::Test {
 protected:
  // Every call puts a 3000 ms time-out before the caller's arguments, below the 5000 ms default;
  // the time-out tests call RunRun directly to choose their own.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--timeout-ms", "3000"});
    return RunRun(args, output_.io());
  }

  platform::sim::ScopedPlatform sim_;
  platform::LogCapture capture_;
  Files files_;
  Output output_;
};

TEST_F(RunCommandTest, PrintsEveryAnswerAsTextWithAnEmptyLineAfterIt) {
  FakeDaemon daemon(kDefaultPort);
  const std::string a =
      files_.Write("a.txtpb",
                   "queue_id: 0\n"
                   "commands { id: 1 type: CTRL_GET_TIMESTAMP }\n"
                   "commands { id: 2 type: CTRL_FLUSH_STATUSES }\n");
  const std::string b =
      files_.Write("b.txtpb",
                   "queue_id: 5\n"
                   "commands { id: 1 type: CTRL_FLUSH_STATUSES }\n");
  // Answers come in batch order. Each prints as text-format statuses followed by an empty line,
  // and only b's answer shows its queue_id 5.
  EXPECT_EQ(Run({a, b}), kExitOk);
  // Text format leaves out fields at their default, like queue_id 0.
  EXPECT_EQ(output_.out(),
            "statuses {\n"
            "  id: 1\n"
            "  status: OK\n"
            "}\n"
            "statuses {\n"
            "  id: 2\n"
            "  status: OK\n"
            "}\n"
            "\n"
            "queue_id: 5\n"
            "statuses {\n"
            "  id: 1\n"
            "  status: OK\n"
            "}\n"
            "\n");
  EXPECT_EQ(output_.err(), "");
}

TEST_F(RunCommandTest, PayloadGoesOutAndTheAnswersPayloadIsSaved) {
  FakeDaemon daemon(kDefaultPort);
  const std::string in = files_.Write("in.raw", std::string("\x00\x10zz", 4));
  const std::string batch =
      files_.Write("a.txtpb", "commands { id: 1 type: CTRL_FLUSH_STATUSES }\n");
  const std::string later =
      files_.Write("b.txtpb", "commands { id: 2 type: CTRL_FLUSH_STATUSES }\n");
  // --payload in and --save-payload out both attach to batch; later carries no payload.
  EXPECT_EQ(Run({"--payload", in, batch, "--save-payload",
                 files_.Path("out.raw"), later}),
            kExitOk)
      << output_.err();
  // The saved file holds the payload that came back with the answer, which differs from the bytes
  // that were sent.
  EXPECT_EQ(files_.Read("out.raw"), std::string("\x01\x11{{", 4));
  // received() is read only after WaitForMessages(2) reports that both messages have arrived.
  ASSERT_TRUE(daemon.WaitForMessages(2));
  EXPECT_EQ(daemon.received()[0].payload, std::string("\x00\x10zz", 4));
  EXPECT_EQ(daemon.received()[1].payload, "");
}

// The batch is answered, but no payload comes back with the answer, so saving fails at run time
// with kExitFailed rather than with a usage error.
TEST_F(RunCommandTest, MissingPayloadForSaveIsAFailure) {
  FakeDaemon daemon(kDefaultPort);
  const std::string batch =
      files_.Write("a.txtpb", "commands { id: 1 type: CTRL_FLUSH_STATUSES }\n");
  EXPECT_EQ(Run({batch, "--save-payload", files_.Path("out.raw")}),
            kExitFailed);
  EXPECT_EQ(output_.err(), "ipuctl: --save-payload " + files_.Path("out.raw") +
                               ": no payload came back with the answer to " +
                               batch + "\n");
}

// Without a flush no answer can come, so this is caught from the plan before anything is sent: a
// usage error, and the daemon receives nothing.
TEST_F(RunCommandTest, SaveWithoutAnAnsweredFlushIsRefusedBeforeSending) {
  FakeDaemon daemon(kDefaultPort);
  const std::string batch =
      files_.Write("a.txtpb", "commands { id: 1 type: CTRL_GET_TIMESTAMP }\n");
  EXPECT_EQ(Run({batch, "--save-payload", files_.Path("out.raw")}), kExitUsage);
  EXPECT_THAT(output_.err(), HasSubstr("has no CTRL_FLUSH_STATUSES"));
  EXPECT_THAT(daemon.received(), IsEmpty());
}

// All files are loaded before anything is sent, so the bad second file keeps the good first one
// from going out; the error is the parser's message prefixed with ipuctl:.
TEST_F(RunCommandTest, BadBatchFileSendsNothing) {
  FakeDaemon daemon(kDefaultPort);
  const std::string good =
      files_.Write("a.txtpb", "commands { id: 1 type: CTRL_FLUSH_STATUSES }\n");
  const std::string bad = files_.Write("b.txtpb", "queue_id: 0\nqueue_id 1\n");
  EXPECT_EQ(Run({good, bad}), kExitUsage);
  EXPECT_EQ(output_.err(),
            "ipuctl: " + bad + ":2:10: Expected \":\", found \"1\".\n");
  EXPECT_EQ(output_.out(), "");
  EXPECT_THAT(daemon.received(), IsEmpty());
}

// The silent daemon never answers. After 200 ms the error names the queue, the batch and how many
// of the expected answers arrived.
TEST_F(RunCommandTest, SilentDaemonIsATimeOutNamingTheBatch) {
  FakeDaemon daemon(kDefaultPort);
  daemon.set_silent(true);
  const std::string batch = files_.Write(
      "a.txtpb", "queue_id: 2 commands { id: 1 type: CTRL_FLUSH_STATUSES }\n");
  EXPECT_EQ(RunRun({"--timeout-ms", "200", batch}, output_.io()), kExitFailed);
  EXPECT_EQ(output_.err(),
            "ipuctl: time-out: no status message within 200 ms while waiting "
            "for queue 2's answer to " +
                batch + " (0 of 1 arrived)\n");
}

TEST_F(RunCommandTest, DaemonThatGoesAwayIsALinkDown) {
  FakeDaemon daemon(kDefaultPort);
  daemon.set_silent(true);
  const std::string batch =
      files_.Write("a.txtpb", "commands { id: 1 type: CTRL_FLUSH_STATUSES }\n");
  // The thread closes the daemon once the batch has reached it. The 20000 ms time-out is far
  // longer than the test should take, so the failure has to come from the closed link, and the
  // message says link down rather than time-out.
  std::thread away([&] {
    daemon.WaitForMessages(1);
    daemon.Close();
  });
  EXPECT_EQ(RunRun({"--timeout-ms", "20000", batch}, output_.io()),
            kExitFailed);
  away.join();
  EXPECT_EQ(output_.err(),
            "ipuctl: link down: ipuctld went away while waiting for queue 0's "
            "answer to " +
                batch + " (0 of 1 arrived)\n");
}

// No FakeDaemon is started here; the 50 ms in the one-line error is the --timeout-ms value.
TEST_F(RunCommandTest, NoDaemonIsOneLine) {
  const std::string batch =
      files_.Write("a.txtpb", "commands { id: 1 type: CTRL_FLUSH_STATUSES }\n");
  EXPECT_EQ(RunRun({"--timeout-ms", "50", "--port", "9", batch}, output_.io()),
            kExitFailed);
  EXPECT_EQ(output_.err(),
            "ipuctl: no ipuctld serves link port 9 (waited 50 ms)\n");
}

// The plan expects no answer for either batch, so the run exits OK at once despite the silent
// daemon. It writes one note per batch to err and nothing to out, yet the daemon still receives
// both, with the --raw bytes as the body unchanged.
TEST_F(RunCommandTest, UnansweredFlushesAreNotWaitedFor) {
  FakeDaemon daemon(kDefaultPort);
  daemon.set_silent(true);
  const std::string q32 = files_.Write(
      "a.txtpb", "queue_id: 32 commands { id: 1 type: CTRL_FLUSH_STATUSES }\n");
  const std::string junk = files_.Write("junk.bin", "\xff\xff\xff");
  EXPECT_EQ(Run({q32, "--raw", junk}), kExitOk);
  EXPECT_EQ(output_.out(), "");
  EXPECT_EQ(output_.err(),
            "ipuctl: note: " + q32 +
                " is for queue 32; ipuctld drops batches for queues 32 and "
                "above without statuses\n"
                "ipuctl: note: --raw " +
                junk +
                " does not parse as ipu.CommandMessages; ipuctld drops it "
                "without statuses\n");
  ASSERT_TRUE(daemon.WaitForMessages(2));
  EXPECT_EQ(daemon.received()[1].body, "\xff\xff\xff");
}

// --- The program -----------------------------------------------------------

TEST(Main, HelpAndMistakes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // a line the output starts with or contains
    std::string err;
  };
  const Case cases[] = {
      {{"--help"}, kExitOk, "usage: ipuctl [-v] COMMAND", ""},
      {{"run", "--help"}, kExitOk, "usage: ipuctl run [--port N]", ""},
      {{}, kExitUsage, "", "usage: ipuctl"},
      {{"frob"},
       kExitUsage,
       "",
       "ipuctl: unknown command \"frob\" (see ipuctl --help)\n"},
      {{"--frob", "run"},
       kExitUsage,
       "",
       "ipuctl: unknown option --frob (see ipuctl --help)\n"},
      {{"run"},
       kExitUsage,
       "",
       "ipuctl: run: no batch given (see ipuctl run --help)\n"},
  };
  for (const Case& c : cases) {
    Output output;
    std::vector<std::string> args = c.args;
    // Main expects argv[0] to be the program name, as on a real command line.
    args.insert(args.begin(), "ipuctl");
    std::vector<char*> argv;
    // data() on a non-const string gives a char*; the pointers stay valid because args is not
    // changed after this loop.
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT_EQ(Main(static_cast<int>(argv.size()), argv.data(), output.io()),
              c.status);
    // An empty expected string matches any output through HasSubstr, so out or err is only checked
    // where a case gives text.
    EXPECT_THAT(output.out(), HasSubstr(c.out));
    EXPECT_THAT(output.err(), HasSubstr(c.err));
  }
}

}  // namespace
}  // namespace ipuctl
