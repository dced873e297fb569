/*
 * Tests ReadSettings against a table of environments, the refusal of a socket directory too long
 * for sun_path, and that BuildSimulatedPlatform creates a link model for the given directory.
 */
#include "platform/sim/install.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <cstdint>
#include <map>
#include <string>

#include "gtest/gtest.h"
#include "platform/android/log_capture.h"
#include "platform/sim/link_model.h"
#include "platform/sim/scoped_platform.h"

namespace platform {
namespace sim {
namespace {

struct SettingsCase {
  std::map<std::string, std::string> env;
  bool ok;
  // Holds the expected directory when `ok` is true, otherwise the expected error text.
  std::string error_or_dir;
  IonInterface ion;
};

class ReadSettingsTest : public ::testing::Test {
 protected:
  ~ReadSettingsTest() override { RemoveDir(dir_); }
  // A fresh directory per test, removed by the destructor.
  const std::string dir_ = MakeTempDir();
};

TEST_F(ReadSettingsTest, AcceptsAndRefuses) {
  // The table covers no variables at all (accepted, simulation not selected), a bad ION value
  // refused even without ONDREL_SIM_DIR, case-sensitive matching of "Legacy", and "/" accepted as
  // a short existing directory.
  const SettingsCase cases[] = {
      {{}, true, "", IonInterface::kModern},
      {{{"ONDREL_SIM_DIR", dir_}}, true, dir_, IonInterface::kModern},
      {{{"ONDREL_SIM_DIR", dir_}, {"ONDREL_SIM_ION", "legacy"}},
       true,
       dir_,
       IonInterface::kLegacy},
      {{{"ONDREL_SIM_ION", "modern"}}, true, "", IonInterface::kModern},
      {{{"ONDREL_SIM_ION", "Legacy"}},
       false,
       "ONDREL_SIM_ION=\"Legacy\" refused: accepted are modern, legacy",
       IonInterface::kModern},
      {{{"ONDREL_SIM_DIR", ""}},
       false,
       "ONDREL_SIM_DIR=\"\" refused: accepted is an existing directory",
       IonInterface::kModern},
      {{{"ONDREL_SIM_DIR", dir_ + "/missing"}},
       false,
       "ONDREL_SIM_DIR=\"" + dir_ +
           "/missing\" refused: accepted is an existing directory",
       IonInterface::kModern},
      {{{"ONDREL_SIM_DIR", "/"}}, true, "/", IonInterface::kModern},
  };
  for (const SettingsCase& c : cases) {
    // Serves each case's own map, so no real environment variable is read.
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    Settings settings;
    std::string error;
    bool ok = ReadSettings(getenv, &settings, &error);
    EXPECT_EQ(ok, c.ok) << c.error_or_dir;
    if (ok) {
      EXPECT_EQ(settings.dir, c.error_or_dir);
      EXPECT_EQ(settings.ion, c.ion);
    } else {
      EXPECT_EQ(error, c.error_or_dir);
    }
  }
}

TEST_F(ReadSettingsTest, RefusesADirectoryTooLongForSocketNames) {
  std::string deep = dir_;
  // Nests "/d" directories until the path has at least 90 characters, past the 86 allowed, while
  // still existing so that only the length check can refuse it.
  while (deep.size() < 90) {
    deep += "/d";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  auto getenv = [&](const char* name) -> const char* {
    return std::string(name) == "ONDREL_SIM_DIR" ? deep.c_str() : nullptr;
  };
  Settings settings;
  std::string error;
  EXPECT_FALSE(ReadSettings(getenv, &settings, &error));
  EXPECT_NE(error.find("refused: accepted is a directory path of at most 86 "
                       "characters"),
            std::string::npos)
      << error;
  // Removes the nested directories innermost first by cutting off the last component each time.
  while (deep != dir_) {
    rmdir(deep.c_str());
    deep.resize(deep.rfind('/'));
  }
}

TEST(BuildSimulatedPlatform, HasTheLinkModel) {
  Settings settings;
  // The directory goes straight to BuildSimulatedPlatform, which does not validate it.
  settings.dir = "/tmp";
  auto platform = BuildSimulatedPlatform(settings);
  auto* link = platform->FindModel<LinkModel>(LinkModel::kName);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->dir(), "/tmp");
}

}  // namespace
}  // namespace sim
}  // namespace platform
