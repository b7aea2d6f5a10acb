// The window program's services give the bridge its texts: a multiple-choice
// question of a vote carries the table's mark in the window's language.
#include <gtest/gtest.h>

#include <string>

#include "bridge/voteconvert.h"
#include "conference/voteinfo.h"
#include "shell/localizedstrings.h"
#include "shell/window/windowports.h"
#include "testing/qtwidgets.h"

namespace {

// The language and the bridge's text lookup belong to the whole process, so TearDown puts back
// English and no lookup, also after a failed test.
class WindowVoteTextTest : public testing_support::QtWidgetsTest {
 protected:
  void TearDown() override {
    shell::LocalizedStrings::Instance().OnLanguage("en");
    bridge::SetVoteTextLookup(nullptr);
  }
};

TEST_F(WindowVoteTextTest, TheMultipleChoiceMarkIsTheTablesText) {
  // Clears what an earlier test may have installed: without a lookup the bridge returns the key
  // itself.
  bridge::SetVoteTextLookup(nullptr);
  ASSERT_EQ(bridge::VoteText("voteMulti-Choice"), "voteMulti-Choice") << "the key until the app sets its texts";
  shell::window::InstallWindowServices();
  VoteItem item;
  item.Type = 2;
  item.Content = "Which days?";
  const struct {
    const char* language;
    const char* mark;
  } cases[] = {{"en", "Multiple choice"}, {"zh-Hans", "多选"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // The services are installed once, before the loop, so the second case also shows that the
    // lookup follows a later change of language.
    shell::LocalizedStrings::Instance().OnLanguage(c.language);
    EXPECT_EQ(bridge::VoteText("voteMulti-Choice"), c.mark);
    bridge::VoteItemObj shown;
    ASSERT_TRUE(bridge::ToAppVoteItem(item, 0, std::nullopt, &shown));
    // The mark is appended in round brackets: in English "Which days?(Multiple choice)".
    EXPECT_EQ(shown.strContent, std::string("Which days?(") + c.mark + ")");
  }
}

}  // namespace
