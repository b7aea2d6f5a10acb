// The text keys of error codes, at each boundary of their ranges.
#include "services/shellstandins.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorMessageKey, EachRangeHasItsForm) {
  struct Case {
    bool custom;
    int64_t code;
    const char* key;
  };
  const Case cases[] = {
      {true, 20820, "Custom_Error_20820"}, {true, 0, "Custom_Error_0"},     {false, 4097, "Protocol_Error_4097"},
      {false, 4096, "Client_Error_4096"},  {false, 256, "Client_Error_256"}, {false, 255, "File_Error_000255"},
      {false, 1, "File_Error_0001"},       {false, 0, "Exeption_Error"},     {false, -3, "Exeption_Error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key, services::LocalizedStrings::ErrorMessageKey(c.custom, c.code)) << c.code;
  }
  services::LocalizedStringsStandIn strings;
  EXPECT_EQ("File_Error_0002", strings.ErrorMessageString(false, 2));
}

}  // namespace

namespace {

// The services read and write the shell's own delegate state and variables.
TEST(ShellServicesSlots, AreTheShellsDelegateAndGlobals) {
  EXPECT_EQ(&services::Shell().appDelegate, &shell::AppDelegate::Shared());
  EXPECT_EQ(&services::Shell().globals, &shell::AppGlobals::shareInstance());
  services::Shell().appDelegate.openByLink = true;
  EXPECT_TRUE(shell::AppDelegate::Shared().openByLink);
  services::Shell().appDelegate = services::AppDelegateState{};
  EXPECT_FALSE(shell::AppDelegate::Shared().openByLink);
}

}  // namespace
