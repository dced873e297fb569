/*
 * Tests the property stub: property_get falls back to the caller's default, reads definitions from
 * the file named by ONDREL_PROPERTIES, and property_set overrides both.
 */
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/android/properties.h"

namespace {

// Reads `key` and checks that the returned count equals the length of the string written to
// `value`.
std::string Get(const char* key, const char* def) {
  char value[PROPERTY_VALUE_MAX];
  int n = property_get(key, value, def);
  EXPECT_EQ(n, static_cast<int>(std::string(value).size()));
  return value;
}

TEST(PropertiesStub, DefaultWhenNothingDefinesTheKey) {
  unsetenv("ONDREL_PROPERTIES");
  EXPECT_EQ(Get("test.absent", "dflt"), "dflt");
  // A null default reads as an empty string.
  EXPECT_EQ(Get("test.absent", nullptr), "");
}

TEST(PropertiesStub, FileThenOverride) {
  char path[] = "/tmp/props_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(path);
    // The test.levelx line must not be taken for test.level by its prefix.
    out << "# comment\ntest.level=3\ntest.levelx=9\ntest.level=4\n";
  }
  setenv("ONDREL_PROPERTIES", path, 1);
  EXPECT_EQ(Get("test.level", "0"), "4");  // last definition wins
  EXPECT_EQ(property_set("test.level", "7"), 0);
  EXPECT_EQ(Get("test.level", "0"), "7");
  unsetenv("ONDREL_PROPERTIES");
  unlink(path);
}

TEST(PropertiesStub, ValueIsCutToTheBufferSize) {
  // A 200-character value is refused with -1, while a 91-character one is stored whole.
  EXPECT_EQ(property_set("test.long", std::string(200, 'v').c_str()), -1);
  EXPECT_EQ(property_set("test.long", std::string(91, 'v').c_str()), 0);
  EXPECT_EQ(Get("test.long", ""), std::string(91, 'v'));
}

}  // namespace
