/*
 * Tests the path rule on sample program paths, and the loader against real files in a fresh
 * temporary directory per test, where the fake program "prog" sits. Load passes {prog, "x"} and
 * records the resulting arguments and whether argv was replaced by the loader's own array;
 * environment tests use EXEC_PARAMS_TEST_ names and check them with getenv.
 */
#include "system/brennet/manager/execute_parameters_io/execute_parameters_io.h"

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log_capture.h"
#include "protocol/execute_parameters.pb.h"

namespace tolvane {
namespace {

using ::testing::ElementsAre;

TEST(ExecuteParametersPath, DirectoryOfProgramJoinedWithTheName) {
  struct Case {
    const char* argv0;
    const char* path;
  } cases[] = {
      {"ipuctld", "execute_parameters"},
      {"/vendor/bin/ipuctld", "/vendor/bin/execute_parameters"},
      {"/ipuctld", "/execute_parameters"},
      {"./ipuctld", "./execute_parameters"},
      {"bin//ipuctld", "bin/execute_parameters"},  // "bin/" ends in a slash
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecuteParametersPath(c.argv0), c.path) << c.argv0;
  }
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; each test
    // gets its own directory.
    char tmpl[] = "/tmp/exec_params_XXXXXX";
    dir_ = mkdtemp(tmpl);
    prog_ = dir_ + "/prog";
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir_;
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void WriteFile(const std::string& bytes) {
    std::ofstream out(dir_ + "/execute_parameters", std::ios::binary);
    out << bytes;
  }
  void WriteParams(const ExecuteParameters& p) {
    WriteFile(p.SerializeAsString());
  }
  bool Load(std::vector<std::string>* args_out) {
    // Ends in a null pointer like a real argv; x_ is a member array because argv needs non-const
    // char*.
    std::vector<char*> argv = {&prog_[0], x_, nullptr};
    int argc = 2;
    char** argvp = argv.data();
    bool ok = loader_.LoadExecuteParameters(&argc, &argvp);
    // Copies the strings while argvp still points at either the local vector or the loader's
    // array, both alive here.
    args_out->assign(argvp, argvp + argc);
    // The loader swaps in its own array only when there are extra arguments, so a changed pointer
    // shows that it did.
    replaced_ = argvp != argv.data();
    return ok;
  }
  std::string dir_, prog_;
  char x_[2] = "x";
  bool replaced_ = false;
  ExecuteParametersLoader loader_;
};

TEST_F(LoaderTest, ExtraArgumentsAreAppended) {
  ExecuteParameters p;
  p.add_extra_args("--a=1");
  p.add_extra_args("--b");
  WriteParams(p);
  std::vector<std::string> args;
  EXPECT_TRUE(Load(&args));
  EXPECT_TRUE(replaced_);
  EXPECT_THAT(args, ElementsAre(prog_, "x", "--a=1", "--b"));
}

TEST_F(LoaderTest, SettingsOnlyLeaveTheArgumentsUntouched) {
  ExecuteParameters p;
  SetEnv* e = p.add_set_env();
  e->set_name("EXEC_PARAMS_TEST_A");
  e->set_value("1");
  WriteParams(p);
  unsetenv("EXEC_PARAMS_TEST_A");
  std::vector<std::string> args;
  EXPECT_TRUE(Load(&args));
  EXPECT_FALSE(replaced_);
  EXPECT_THAT(args, ElementsAre(prog_, "x"));
  EXPECT_STREQ(getenv("EXEC_PARAMS_TEST_A"), "1");
}

TEST_F(LoaderTest, OverwriteFalseKeepsAndSetThenUnsetEndsRemoved) {
  setenv("EXEC_PARAMS_TEST_KEEP", "old", 1);
  setenv("EXEC_PARAMS_TEST_REPLACE", "old", 1);
  ExecuteParameters p;
  SetEnv* keep = p.add_set_env();
  keep->set_name("EXEC_PARAMS_TEST_KEEP");
  keep->set_value("new");
  keep->set_overwrite(false);
  SetEnv* replace = p.add_set_env();
  replace->set_name("EXEC_PARAMS_TEST_REPLACE");
  replace->set_value("new");
  replace->set_overwrite(true);
  SetEnv* gone = p.add_set_env();
  gone->set_name("EXEC_PARAMS_TEST_GONE");
  gone->set_value("v");
  // GONE is set and then unset, showing that removals run after settings.
  p.add_unset_env("EXEC_PARAMS_TEST_GONE");
  WriteParams(p);
  std::vector<std::string> args;
  EXPECT_TRUE(Load(&args));
  EXPECT_STREQ(getenv("EXEC_PARAMS_TEST_KEEP"), "old");
  EXPECT_STREQ(getenv("EXEC_PARAMS_TEST_REPLACE"), "new");
  EXPECT_EQ(getenv("EXEC_PARAMS_TEST_GONE"), nullptr);
}

// Zero bytes parse as a valid message with every field empty, so loading succeeds and changes
// nothing.
TEST_F(LoaderTest, EmptyFileIsAMessageWithNoFields) {
  WriteFile("");
  std::vector<std::string> args;
  EXPECT_TRUE(Load(&args));
  EXPECT_FALSE(replaced_);
}

TEST_F(LoaderTest, FailuresLogOneErrorNamingThePath) {
  platform::LogCapture capture;
  std::vector<std::string> args;
  // This first Load runs before any file has been written.
  EXPECT_FALSE(Load(&args));                  // no file
  WriteFile(std::string("\x0a\x05\x01", 3));  // field 1 announces 5 bytes
  EXPECT_FALSE(Load(&args));
  // The parse failure returns before the argument step, so argv stays the caller's.
  EXPECT_FALSE(replaced_);
  std::string path = dir_ + "/execute_parameters";
  EXPECT_THAT(
      capture.Messages(6),
      ElementsAre("Open failed:" + path, "ParseFromIstream failed:" + path));
}

TEST_F(LoaderTest, FailingSettingStopsButKeepsEarlierChanges) {
  ExecuteParameters p;
  p.add_extra_args("--c");
  SetEnv* first = p.add_set_env();
  first->set_name("EXEC_PARAMS_TEST_FIRST");
  first->set_value("1");
  first->set_overwrite(true);
  p.add_set_env();  // empty name: the C library refuses it
  SetEnv* after = p.add_set_env();
  after->set_name("EXEC_PARAMS_TEST_AFTER");
  after->set_value("1");
  WriteParams(p);
  unsetenv("EXEC_PARAMS_TEST_AFTER");
  platform::LogCapture capture;
  std::vector<std::string> args;
  // The second setting fails, so the third is never applied, yet the arguments were already
  // replaced and FIRST stays set.
  EXPECT_FALSE(Load(&args));
  EXPECT_THAT(args, ElementsAre(prog_, "x", "--c"));
  EXPECT_STREQ(getenv("EXEC_PARAMS_TEST_FIRST"), "1");
  EXPECT_EQ(getenv("EXEC_PARAMS_TEST_AFTER"), nullptr);
  EXPECT_THAT(capture.Messages(6),
              ElementsAre("setenv failed:Invalid argument"));
}

// With argc 0 there is no argv[0] to locate the file from, so the loader ends the process with a
// FATAL log.
TEST(LoaderDeathTest, NoArgumentsIsFatal) {
  ExecuteParametersLoader loader;
  int argc = 0;
  char* none[] = {nullptr};
  char** argv = none;
  EXPECT_DEATH(loader.LoadExecuteParameters(&argc, &argv),
               "No command line arguments given, unable to load execute "
               "parameters\\.");
}

}  // namespace
}  // namespace tolvane
