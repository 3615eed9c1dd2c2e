// The daemons gateway-status expects: named, installed beside it, or all.
#include "gateway-status/expected_daemons.h"

#include <gtest/gtest.h>

namespace {

using Daemons = std::vector<std::string>;

TEST(ExpectedDaemons, NamedInstalledOrAll) {
  const auto installed = [](const std::string& d) { return d == "tessmer" || d == "skelmo"; };
  const auto none = [](const std::string&) { return false; };
  // An empty error marks a case that must succeed; daemons is compared for those cases only.
  const struct Case {
    const char* expect;
    bool some_installed;
    Daemons daemons;
    const char* error;
  } cases[] = {
      {"", true, {"tessmer", "skelmo"}, ""},
      {"", false, {"tessmer", "quavix", "vorndel", "skelmo"}, ""},
      {"quavix", true, {"quavix"}, ""},
      {" vorndel , quavix,vorndel,", false, {"vorndel", "quavix"}, ""},
      {"my-daemon_2", false, {"my-daemon_2"}, ""},
      {",", false, {}, "--expect names no daemon"},
      {"quavix,Tessmer", false, {}, "--expect: \"Tessmer\" is not a daemon's name"},
      {"a b", false, {}, "--expect: \"a b\" is not a daemon's name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    Daemons daemons;
    std::string error;
    // The two lambdas have different types, and ?: can choose between them only because both,
    // capturing nothing, convert to the same function pointer type. A capture in either would stop
    // this compiling.
    const bool ok = gateway_status::ExpectedDaemons(c.expect, c.some_installed ? installed : none,
                                                    &daemons, &error);
    EXPECT_EQ(ok, !*c.error);
    EXPECT_EQ(error, c.error);
    // After a refusal the list can hold earlier names, as quavix for "quavix,Tessmer", so it is
    // not compared.
    if (ok) {
      EXPECT_EQ(daemons, c.daemons);
    }
  }
}

}  // namespace
