#include "services/peripheralservice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PeripheralServiceTest, StandInHasNoPenAndPassesOnlyWritingStates) {
  services::PeripheralServiceStandIn pen;
  EXPECT_EQ(pen.connectIndex(), -1);
  std::vector<services::PenPoint> got;
  auto sub = pen.markSignal.Subscribe([&](const services::PenPoint& p) { got.push_back(p); });
  // The kit's states: 0 and 4 are not writing and never reach the page.
  const struct {
    int32_t state;
    bool sent;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(pen.reportPenPoint({1.5f, 2.25f, c.state}), c.sent) << c.state;
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (services::PenPoint{1.5f, 2.25f, 1}));
  EXPECT_EQ(got[2].state, 3);
}

TEST(PeripheralServiceTest, WritingAreaKeepsTheSizeSet) {
  services::PeripheralServiceStandIn pen;
  EXPECT_EQ(pen.areaSize(), (services::PenAreaSize{0, 0}));
  pen.setAreaSize({750, 1000});
  EXPECT_EQ(pen.areaSize(), (services::PenAreaSize{750, 1000}));
}

}  // namespace
