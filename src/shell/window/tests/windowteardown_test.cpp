// The window's end in this process over the demo meeting: what the
// platform login made for the whole process is let go with the window, so
// that nothing it holds (the invitation join and the worker threads of its
// steps) outlives the program.
#include <gtest/gtest.h>

#include <memory>

#include "screens/calls/contactcallviewmodel.h"
#include "screens/calls/invitationjoinviewmodel.h"
#include "windowdemo_fixture.h"

namespace {

using namespace window_demo_test;

class WindowTeardownTest : public WindowDemoTest {};

// Signed in, the platform's online makes the one contact-call model, which
// the application delegate (alive for the whole process) holds with its
// invitation join. Closing the window ends that state as a sign-out does:
// the delegate lets go, and the model and its join are gone once the main
// loop has run what their end posted.
TEST_F(WindowTeardownTest, ClosingTheWindowReleasesTheContactCallModelAndItsJoin) {
  ASSERT_NO_FATAL_FAILURE(SignInToDemo(false));
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] { return shell::AppDelegate::Shared().contactCallViewModel != nullptr; }, kDemoWaitMs))
      << "the contact-call model at the platform's online";
  std::weak_ptr<shell::ContactCallPort> callModel = shell::AppDelegate::Shared().contactCallViewModel;
  std::weak_ptr<shell::ViewModel> invitation;
  std::weak_ptr<shell::ViewModel> join;
  {
    auto calls = std::dynamic_pointer_cast<calls::ContactCallViewModel>(callModel.lock());
    ASSERT_TRUE(calls) << "the calls' own model";
    auto invited = std::dynamic_pointer_cast<calls::InvitationJoinViewModel>(calls->joinMeetingViewModel());
    ASSERT_TRUE(invited) << "the model's invitation join";
    invitation = invited;
    join = invited->viewModel().weak_from_this();
  }
  ASSERT_FALSE(join.expired());

  ports_->closeWindow();
  EXPECT_EQ(shell::AppDelegate::Shared().contactCallViewModel, nullptr);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return callModel.expired(); }, kDemoWaitMs))
      << "the contact-call model outlives the window";
  EXPECT_TRUE(invitation.expired()) << "the invitation join outlives its model";
  EXPECT_TRUE(join.expired()) << "the join's view model (and its worker pool) outlives the window";
}

}  // namespace
