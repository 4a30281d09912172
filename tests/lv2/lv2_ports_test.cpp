// The bundle's identity as sessions store it: the plug-in URIs, which never
// change once released, and the LV2 version of a release, which must rise
// with every release, stay even (a release, not a development version) and
// above 0 (not experimental).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lv2_ports.h"

namespace {

TEST(Lv2Version, MapsReleasesToEvenRisingMinorVersions) {
  struct Mapped {
    long long major, minor, micro;
    int32_t lv2Minor, lv2Micro;
  };
  const std::vector<Mapped> releases = {
      {0, 1, 0, 2, 0},    {0, 999, 999, 1998, 999}, {1, 0, 0, 2000, 0},
      {1, 0, 7, 2000, 7}, {1, 1, 0, 2002, 0},       {1, 999, 999, 3998, 999},
      {2, 0, 0, 4000, 0}, {10, 3, 1, 20006, 1},     {999999, 999, 999, 1999999998, 999},
  };
  std::tuple<int32_t, int32_t> last{-1, -1};
  for (const Mapped& r : releases) {
    SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor) + "." +
                 std::to_string(r.micro));
    const auto version = kvlv2::lv2Version(r.major, r.minor, r.micro);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->minor, r.lv2Minor);
    EXPECT_EQ(version->micro, r.lv2Micro);
    EXPECT_EQ(version->minor % 2, 0);
    EXPECT_GT(version->minor, 0);
    // The releases are listed in order: each maps above the one before.
    const std::tuple<int32_t, int32_t> now{version->minor, version->micro};
    EXPECT_LT(last, now);
    last = now;
  }
}

TEST(Lv2Version, RefusesWhatCannotMap) {
  const std::vector<std::tuple<long long, long long, long long>> refused = {
      {1, 1000, 0}, {1, 0, 1000}, {1, -1, 0}, {1, 0, -1},
      {-1, 0, 0},   {0, 0, 0},    {0, 0, 5},  {1000000, 0, 0},
  };
  for (const auto& [major, minor, micro] : refused)
    EXPECT_FALSE(kvlv2::lv2Version(major, minor, micro).has_value())
        << major << "." << minor << "." << micro;
}

// The URIs as released: DAW sessions name the plug-ins by them, so they are
// written out here once, and a change to them fails here.
TEST(Lv2Identity, PluginsKeepTheirUrisAndDistinctNames) {
  std::vector<std::string> uris;
  std::set<std::string> names;
  for (const kvlv2::Lv2Plugin& plugin : kvlv2::lv2Plugins()) {
    uris.push_back(plugin.uri);
    EXPECT_TRUE(names.insert(plugin.name).second) << plugin.name;
  }
  EXPECT_EQ(uris, (std::vector<std::string>{
                      "urn:rv-modules:rv_Keyrange",
                      "urn:rv-modules:rv_Keyrange:channels",
                      "urn:rv-modules:rv_Keyrange:select",
                      "urn:rv-modules:rv_Sixteenway",
                      "urn:rv-modules:rv_Sixteenway:select",
                      "urn:rv-modules:rv_Solonote",
                  }));
}

}  // namespace
