/*
 * Tests how CommandQueuesMode values are parsed from and printed to flag text, and how the
 * registered use_command_queues flag behaves. Parsing accepts only the three names "default",
 * "true" and "false", in any mix of case. Any other text is refused with a fixed error and leaves
 * the output untouched. Printing gives the name of a known value and the decimal number of any
 * other. The flag tests check the help and default text, then set the flag from a command line
 * under a FlagSaver.
 */
#include "host_sw/command/processor/command_queues_mode.h"

#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/flags/parse.h"
#include "absl/flags/reflection.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace tavik_internal {
namespace {

using ::testing::ElementsAre;

TEST(CommandQueuesMode, ParsesTheThreeNamesInAnyCase) {
  const struct {
    const char* text;
    CommandQueuesMode mode;
  } cases[] = {
      {"default", COMMAND_QUEUES_MODE_DEFAULT},
      {"DEFAULT", COMMAND_QUEUES_MODE_DEFAULT},
      {"true", COMMAND_QUEUES_MODE_TRUE},
      {"True", COMMAND_QUEUES_MODE_TRUE},
      {"false", COMMAND_QUEUES_MODE_FALSE},
      {"fAlSe", COMMAND_QUEUES_MODE_FALSE},
  };
  for (const auto& c : cases) {
    // Starts from 7, which no case expects, so a parse that reports success without writing the
    // mode fails the equality check.
    CommandQueuesMode mode = static_cast<CommandQueuesMode>(7);
    std::string error;
    EXPECT_TRUE(AbslParseFlag(c.text, &mode, &error)) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
  }
}

TEST(CommandQueuesMode, RefusesAnythingElse) {
  // Spaces around a name, prefixes and extensions are refused, so matching is exact apart from
  // case.
  for (const char* text :
       {"", "yes", "1", "0", "on", "true ", " false", "defaults", "tru"}) {
    CommandQueuesMode mode = COMMAND_QUEUES_MODE_TRUE;
    std::string error;
    EXPECT_FALSE(AbslParseFlag(text, &mode, &error)) << "'" << text << "'";
    EXPECT_EQ(error, "unknown value for enumeration");
    // A refused parse leaves the earlier value in place.
    EXPECT_EQ(mode, COMMAND_QUEUES_MODE_TRUE);
  }
}

TEST(CommandQueuesMode, PrintsNamesOrDigits) {
  EXPECT_EQ(AbslUnparseFlag(COMMAND_QUEUES_MODE_DEFAULT), "default");
  EXPECT_EQ(AbslUnparseFlag(COMMAND_QUEUES_MODE_TRUE), "true");
  EXPECT_EQ(AbslUnparseFlag(COMMAND_QUEUES_MODE_FALSE), "false");
  // Out-of-range values print as their number, negatives with their sign.
  EXPECT_EQ(AbslUnparseFlag(static_cast<CommandQueuesMode>(3)), "3");
  EXPECT_EQ(AbslUnparseFlag(static_cast<CommandQueuesMode>(-1)), "-1");
}

TEST(UseCommandQueuesFlag, IsRegisteredWithItsHelpAndDefault) {
  absl::CommandLineFlag* flag = absl::FindCommandLineFlag("use_command_queues");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->Help(), "Use command queues in tavik runtime");
  EXPECT_EQ(flag->DefaultValue(), "default");
}

TEST(UseCommandQueuesFlag, CommandLineSetsItAndABadValueKeepsIt) {
  // Restores every flag when the test ends, so the FALSE set here does not reach other tests.
  absl::FlagSaver saver;
  char prog[] = "ipuctld";
  char arg[] = "--use_command_queues=FALSE";
  char rest[] = "rest";
  char* argv[] = {prog, arg, rest};
  std::vector<char*> remaining = absl::ParseCommandLine(3, argv);
  // ParseCommandLine drops the flag it consumed and keeps the program name and the positional
  // argument.
  EXPECT_THAT(remaining, ElementsAre(prog, rest));
  EXPECT_EQ(absl::GetFlag(FLAGS_use_command_queues), COMMAND_QUEUES_MODE_FALSE);

  absl::CommandLineFlag* flag = absl::FindCommandLineFlag("use_command_queues");
  std::string error;
  EXPECT_FALSE(flag->ParseFrom("maybe", &error));
  EXPECT_THAT(error, ::testing::HasSubstr("unknown value for enumeration"));
  EXPECT_EQ(absl::GetFlag(FLAGS_use_command_queues), COMMAND_QUEUES_MODE_FALSE);
  // The flag prints in lower case even though it was set from "FALSE", because printing goes
  // through the unparse shown above.
  EXPECT_EQ(flag->CurrentValue(), "false");
}

}  // namespace
}  // namespace tavik_internal
