#include "platform/linux/launch_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "fakes/scoped_env.hpp"

namespace velno::platform {
namespace {

std::optional<std::optional<std::string>> kept_value(const std::string& name) {
  const auto& kept = environment_to_restore();
  auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == name; });
  if (it == kept.end()) return std::nullopt;
  return it->second;
}

TEST(LaunchEnvironment, KeepsTheValueEachVariableHadBeforeVelnoFirstSetIt) {
  testing::ScopedEnv env;
  env.set("VELNO_TEST_LAUNCH_SET", "de").set("VELNO_TEST_LAUNCH_UNSET", nullptr);

  set_own_environment("VELNO_TEST_LAUNCH_SET", "es");
  set_own_environment("VELNO_TEST_LAUNCH_UNSET", "C.UTF-8");
  set_own_environment("VELNO_TEST_LAUNCH_SET", "es_ES");

  EXPECT_STREQ(std::getenv("VELNO_TEST_LAUNCH_SET"), "es_ES");
  EXPECT_STREQ(std::getenv("VELNO_TEST_LAUNCH_UNSET"), "C.UTF-8");
  EXPECT_EQ(kept_value("VELNO_TEST_LAUNCH_SET"), std::optional<std::string>{"de"}) << "the first earlier value";
  const auto unset = kept_value("VELNO_TEST_LAUNCH_UNSET");
  ASSERT_TRUE(unset.has_value()) << "kept";
  EXPECT_EQ(*unset, std::nullopt) << "kept as unset";
  EXPECT_EQ(std::count_if(environment_to_restore().begin(), environment_to_restore().end(),
                          [](const auto& entry) { return entry.first == "VELNO_TEST_LAUNCH_SET"; }),
            1);
}

}  // namespace
}  // namespace velno::platform
