// The kit as the program runs it needs the engine: without one it refuses
// to start, with one line saying why, and has no agent to hand out.
#include "analytics/kit.h"

#include <gtest/gtest.h>

#include "testing/temphome.h"

namespace {

TEST(AnalyticsKit, WithoutARunningEngineItRefusesToStart) {
  testing_support::TempHome home;
  analytics::AnalyticsKit kit;
  analytics::KitSettings settings;
  settings.appKey = "k";
  settings.serverUrl = "https://127.0.0.1:9/analysis";
  settings.secretsFolder = home.path();
  std::string error;
  EXPECT_FALSE(kit.Start(settings, &error));
  EXPECT_NE(std::string::npos, error.find("web request")) << error;
  EXPECT_EQ(nullptr, kit.agent());
  kit.Stop();
}

}  // namespace
