// The participant row cell on a private X server: the name at 18 with the
// grey "Me" at 11 beside it on the local row, orange for the presenter,
// the role icon, the button images by state, the buttons following the
// row view model (all hidden in chat-target mode), taps reaching the room
// commands, and the camera-list hooks. Screenshots of a list of rows at
// 375x667 and 667x375 go to the build's screens folder.
#include "screens/people/views/participantrowcell.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <string>
#include <vector>

#include "testing/participantfakes.h"
#include "screens/people/views/qttextmeasurer.h"
#include "shell/views/viewhelpers.h"
#include "testing/qtwidgets.h"

namespace {

using people::testing::FakeParticipantServices;
using people::testing::MakeUser;
using people::testing::ListedUser;
using people::testing::SentCommand;
using people::testing::UserSpec;
using people::views::ParticipantRowCell;

// Rows built with this id match the user handed to setLocal and so count as the local row, which
// is what brings up the "(Me)" suffix. A row with another id, such as 7, goes without it.
constexpr uint64_t kCellMe = 100;

// Whether some pixel inside the rectangle is within tol of the colour.
bool RowHasColourIn(const QImage& image, const QRect& rect, const QColor& colour, int tol = 20) {
  // Both loops include their end value because QRect::bottom() and right() name the last row and
  // column inside the rectangle. For QRect(329, 8, 36, 36) that is x 329 to 364 and y 8 to 43. An
  // empty rectangle has its bottom above its top, so the loops do not run and the answer is false.
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (testing_support::ColorNear(testing_support::PixelAt(image, x, y), colour, tol)) return true;
  return false;
}

// googletest builds a new fixture for each test, so the fake services, with their sent commands,
// logged events and local user, start fresh and one test cannot leave state for the next.
class ParticipantRowCellTest : public testing_support::QtWidgetsTest {
 protected:
  // The default local user is an attender (right 2). Tests that need a chair (3) or the presenter
  // call setLocal again before they build their cell.
  void SetUp() override { services_->setLocal(MakeUser(ListedUser(kCellMe, 2, "Guest"))); }
  // The cell is shown and the events pumped before it is returned, because isVisible() on a child
  // stays false until its window is shown, and the geometry checks need the layout done. Tests
  // that set an entrance style or camera hooks build the cell by hand, since those go in before
  // setUser.
  std::unique_ptr<ParticipantRowCell> Cell(const UserSpec& spec, int width = 375) {
    auto cell = std::make_unique<ParticipantRowCell>(services_);
    cell->resize(width, 52);
    cell->setUser(MakeUser(spec));
    cell->show();
    testing_support::PumpEvents();
    return cell;
  }
  // Cells get this same pointer, so a value set on its subjects after a cell is built still
  // reaches that cell; the image test relies on this.
  std::shared_ptr<FakeParticipantServices> services_ = std::make_shared<FakeParticipantServices>();
};

TEST_F(ParticipantRowCellTest, LocalRowShowsTheSmallerGreyMeBesideTheName) {
  auto cell = Cell(ListedUser(kCellMe, 2, "Guest"));
  EXPECT_EQ(cell->sizeHint().height(), 52);
  EXPECT_EQ(cell->nameText(), "Guest(Me)");
  EXPECT_EQ(cell->userNameLabel()->text().toStdString(), "Guest");
  // QLabel starts out with AutoText, which guesses from the content whether a text is markup, so
  // the plain format has to be set explicitly.
  EXPECT_EQ(cell->userNameLabel()->textFormat(), Qt::PlainText);
  ASSERT_TRUE(cell->suffixLabel()->isVisible());
  EXPECT_EQ(cell->suffixLabel()->text().toStdString(), "(Me)");
  EXPECT_EQ(cell->userNameLabel()->font().pixelSize(), 18);
  EXPECT_EQ(cell->suffixLabel()->font().pixelSize(), 11);
  // Beside the name, on its baseline (the bottoms within the fonts' descent).
  EXPECT_NEAR(cell->suffixLabel()->x(), cell->userNameLabel()->geometry().right() + 1, 1);
  // A smaller font on a shared baseline gives a shorter label that starts lower. Labels aligned at
  // their tops would have equal y and fail the second of these checks.
  EXPECT_LT(cell->suffixLabel()->height(), cell->userNameLabel()->height());
  EXPECT_GT(cell->suffixLabel()->y(), cell->userNameLabel()->y());
  const QImage image = testing_support::GrabImage(cell.get());
  EXPECT_TRUE(RowHasColourIn(image, cell->userNameLabel()->geometry(), QColor(0x28, 0x28, 0x2D)));
  EXPECT_TRUE(RowHasColourIn(image, cell->suffixLabel()->geometry(), QColor(154, 160, 166), 12));
  // The absence of orange here gives the presenter test its meaning: there the same search over
  // the same label has to succeed.
  EXPECT_FALSE(RowHasColourIn(image, cell->userNameLabel()->geometry(), QColor(0xF0, 0x56, 0x2C)));
  EXPECT_FALSE(cell->userRightImage()->isVisible());
}

// The name holds both tags and an entity. If it were read as markup, the row would show an italic
// B and a bare ampersand; here each character has to survive in the label and in nameText.
TEST_F(ParticipantRowCellTest, NamesFromTheRoomShowAsPlainText) {
  auto cell = Cell(ListedUser(7, 2, "<i>B</i>&amp;"));
  EXPECT_EQ(cell->userNameLabel()->text().toStdString(), "<i>B</i>&amp;");
  EXPECT_EQ(cell->userNameLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(cell->nameText(), "<i>B</i>&amp;");
  EXPECT_FALSE(cell->suffixLabel()->isVisible());
}

TEST_F(ParticipantRowCellTest, PresenterNameIsOrangeWithThePresenterIcon) {
  // The meeting's record of the local user and the row's own record are given the same presenter
  // mark (the last argument, 2), so the two do not disagree about who presents.
  services_->setLocal(MakeUser(ListedUser(kCellMe, 2, "Guest", 2)));
  auto cell = Cell(ListedUser(kCellMe, 2, "Guest", 2));
  const QImage image = testing_support::GrabImage(cell.get());
  EXPECT_TRUE(RowHasColourIn(image, cell->userNameLabel()->geometry(), QColor(0xF0, 0x56, 0x2C)));
  // Only the name changes colour for the presenter; the suffix keeps its grey.
  EXPECT_TRUE(RowHasColourIn(image, cell->suffixLabel()->geometry(), QColor(154, 160, 166), 12));
  EXPECT_TRUE(cell->userRightImage()->isVisible());
  EXPECT_EQ(cell->rowText().roleIcon, "confParter_presenter");
  // The row text carries just the picture's name. This confirms that a picture is found under that
  // name, and the next check that its orange is really drawn in the icon's place.
  EXPECT_FALSE(shell::views::ImageNamed("confParter_presenter").isNull());
  EXPECT_TRUE(RowHasColourIn(image, cell->userRightImage()->geometry(), QColor(0xF0, 0x56, 0x2C)));
}

// Each case sets the local user's right, builds a new cell and compares the three buttons with the
// table, so no state carries over from the case before.
TEST_F(ParticipantRowCellTest, ButtonsFollowTheRowViewModel) {
  struct Case {
    const char* name;
    uint8_t localRight;
    UserSpec user;
    int64_t entrance;
    // The enabled column is compared with the microphone button alone, and only where that button
    // is shown. The apply button's state is worked out from localRight instead.
    bool videoShown, audioShown, applyShown, enabled;
  };
  // The last argument, 1, marks Bob as applying to present, which is what makes the apply button
  // appear for both the chair and the attender.
  UserSpec applying = ListedUser(7, 2, "Bob", 1);
  UserSpec listener = ListedUser(8, 1, "Carol");
  UserSpec phone = ListedUser(9, 2, "Dan");
  // Terminal 4 makes the row a telephone user: the microphone button stays and the camera button
  // goes.
  phone.terminal = 4;
  // The first and third cases differ only in the entrance value. Going from 0 to 1 hides all three
  // buttons even though the chair and the applying user are the same.
  const Case cases[] = {
      {"ChairOnApplyingAttender", 3, applying, 0, true, true, true, true},
      {"AttenderOnApplyingAttender", 2, applying, 0, true, true, true, false},
      {"ChatTargetMode", 3, applying, 1, false, false, false, true},
      {"Listener", 3, listener, 0, false, false, false, false},
      {"TelephoneUser", 3, phone, 0, false, true, false, true},
  };
  for (const Case& c : cases) {
    // The cases share the same check lines, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    services_->setLocal(MakeUser(ListedUser(kCellMe, c.localRight, "Guest")));
    auto cell = std::make_unique<ParticipantRowCell>(services_);
    cell->resize(375, 52);
    // The entrance style goes in before the user, so the first row shown is already in the right
    // mode.
    cell->setEntranceStyle(c.entrance);
    cell->setUser(MakeUser(c.user));
    cell->show();
    testing_support::PumpEvents();
    EXPECT_EQ(cell->videoButton()->isVisible(), c.videoShown);
    EXPECT_EQ(cell->audioButton()->isVisible(), c.audioShown);
    EXPECT_EQ(cell->applyingPresenter()->isVisible(), c.applyShown);
    if (c.audioShown) EXPECT_EQ(cell->audioButton()->isEnabled(), c.enabled);
    // Seeing an application and being able to answer it are separate: the attender (2) sees the
    // button disabled, the chair (3) sees it enabled.
    if (c.applyShown) EXPECT_EQ(cell->applyingPresenter()->isEnabled(), c.localRight == 3);
    // The visible buttons sit against the right edge, the microphone last.
    if (c.audioShown) EXPECT_EQ(cell->audioButton()->geometry(), QRect(329, 8, 36, 36));
  }
}

// The same cell takes several records one after another, because the point is what survives from
// the previous state; a new cell for each record would hide it.
TEST_F(ParticipantRowCellTest, ImagesFollowTheStatesAndKeepWhatAStateDoesNotName) {
  UserSpec bob = ListedUser(7, 2, "Bob");
  auto cell = Cell(bob);
  EXPECT_EQ(cell->audioImages(), (people::RowButtonImages{"confParterSpeaker_black", "confParterSpeaker_blackHL", ""}));
  EXPECT_EQ(cell->videoImages(), (people::RowButtonImages{"confParterCamera_black", "confParterCamera_blackHL", ""}));
  bob.audioState = 1;
  cell->setUser(MakeUser(bob));
  // audioState 1 names a new normal picture but no highlighted one, so the highlighted picture is
  // still the one left by the first record.
  EXPECT_EQ(cell->audioImages().normal, "confParterSpeaker_wait");
  EXPECT_EQ(cell->audioImages().highlighted, "confParterSpeaker_blackHL");
  bob.audioState = 2;
  // One camera in state 2 is enough to turn the camera picture blue; with no cameras it was black.
  bob.cameras = {{1, 2}};
  cell->setUser(MakeUser(bob));
  EXPECT_EQ(cell->audioImages().normal, "confParterSpeaker_blue");
  EXPECT_EQ(cell->videoImages().normal, "confParterCamera_blue");
  EXPECT_FALSE(cell->videoButton()->icon().isNull());

  // The local row: the preview, then the network-use setting.
  auto own = Cell(ListedUser(kCellMe, 2, "Guest"));
  // The preview signal alone changes the pictures, with no new record given. When it goes false
  // the row falls back to black, since this record lists no camera.
  services_->displaying.Set(true);
  EXPECT_EQ(own->videoImages().normal, "toolbar_camera_view_applied");
  EXPECT_EQ(own->videoImages().highlighted, "toolbar_camera_view_applied_pressed");
  services_->displaying.Set(false);
  EXPECT_EQ(own->videoImages().normal, "confParterCamera_black");
  UserSpec open = ListedUser(kCellMe, 2, "Guest");
  open.cameras = {{1, 2}};
  own->setUser(MakeUser(open));
  EXPECT_EQ(own->videoImages().normal, "confParterCamera_blue");
  // The record still lists a camera in state 2, yet turning receiving off makes the local row's
  // picture black again, so the setting outweighs the camera's state.
  services_->receive.Set(false);
  EXPECT_EQ(own->videoImages().normal, "confParterCamera_black");
}

// The local user is a chair here, so each tap acts on Bob: audioState 1 leads to OpenAudio, no
// open camera to OpenVideo, and his application to AwardMainSpeaker. The vectors are compared
// whole, so order and number count too.
TEST_F(ParticipantRowCellTest, TapsReachTheRoomCommands) {
  services_->setLocal(MakeUser(ListedUser(kCellMe, 3, "Guest")));
  UserSpec bob = ListedUser(7, 2, "Bob", 1);
  bob.audioState = 1;
  auto cell = Cell(bob);
  QTest::mouseClick(cell->audioButton(), Qt::LeftButton);
  QTest::mouseClick(cell->videoButton(), Qt::LeftButton);
  QTest::mouseClick(cell->applyingPresenter(), Qt::LeftButton);
  EXPECT_EQ(services_->sent, (std::vector<SentCommand>{{people::UserCommand::OpenAudio, 7},
                                                       {people::UserCommand::OpenVideo, 7},
                                                       {people::UserCommand::AwardMainSpeaker, 7}}));
  // Three taps give two events: awarding the presenter's place sends a command but logs nothing.
  EXPECT_EQ(services_->events, (std::vector<std::string>{"attendees_list_mic", "attendees_list_cam"}));
}

TEST_F(ParticipantRowCellTest, SeveralCamerasOpenTheListAndItsChangesArePassedOn) {
  services_->setLocal(MakeUser(ListedUser(kCellMe, 3, "Guest")));
  UserSpec own = ListedUser(kCellMe, 3, "Guest");
  // Two cameras, one in state 2 and one in state 0, make the tap open the list instead of sending
  // a command.
  own.cameras = {{1, 2}, {2, 0}};
  auto cell = std::make_unique<ParticipantRowCell>(services_);
  std::vector<std::string> heard;
  people::views::CameraListHooks hooks;
  hooks.open = [&heard](const std::string& title, uint64_t id, const bridge::VideoChannelMap& cameras) {
    heard.push_back("open " + title + " " + std::to_string(id) + " " + std::to_string(cameras.size()));
  };
  hooks.camerasChanged = [&heard](uint64_t id, const bridge::VideoChannelMap& cameras) {
    heard.push_back("cameras " + std::to_string(id) + " " + std::to_string(cameras.size()));
  };
  // The hooks must be in place before the first setUser, because that call already reports the
  // cameras; set later, the leading "cameras 100 2" would be missing.
  cell->setCameraListHooks(hooks);
  cell->resize(375, 52);
  cell->setUser(MakeUser(own));
  cell->show();
  testing_support::PumpEvents();
  QTest::mouseClick(cell->videoButton(), Qt::LeftButton);
  // The same cameras in a new record change nothing; one gone, then all.
  cell->setUser(MakeUser(own));
  own.cameras = {{1, 2}};
  cell->setUser(MakeUser(own));
  own.cameras = {};
  cell->setUser(MakeUser(own));
  // The first setUser reports two cameras, the tap opens the list under the full row name with its
  // suffix, the repeated record adds nothing, and the last two records report 1 and then 0.
  EXPECT_EQ(heard, (std::vector<std::string>{"cameras 100 2", "open Guest(Me) 100 2", "cameras 100 1", "cameras 100 0"}));
  // The tap on several cameras sends nothing itself.
  EXPECT_TRUE(services_->sent.empty());
}

TEST_F(ParticipantRowCellTest, LongNameIsCutInTheMiddleAndMeStaysWhole) {
  auto cell = Cell(ListedUser(kCellMe, 2, "A very long nick name that cannot fit the row at all"));
  EXPECT_TRUE(cell->geometryNow().nameCut);
  // U+2026 is the ellipsis. Together with the next two checks it shows that the middle was dropped
  // and both ends kept. The suffix is a label of its own, so the cut does not touch it.
  EXPECT_TRUE(cell->userNameLabel()->text().contains(QChar(0x2026)));
  EXPECT_TRUE(cell->userNameLabel()->text().startsWith("A very"));
  EXPECT_TRUE(cell->userNameLabel()->text().endsWith("at all"));
  EXPECT_EQ(cell->suffixLabel()->text().toStdString(), "(Me)");
  // The name and suffix must end before the leftmost visible button, which is the apply button
  // when it is shown and the camera button otherwise.
  EXPECT_LE(cell->suffixLabel()->geometry().right(), cell->applyingPresenter()->isVisible()
                                                         ? cell->applyingPresenter()->x()
                                                         : cell->videoButton()->x());
}

// A list of rows as the list screen shows them, for the screenshots.
TEST_F(ParticipantRowCellTest, Screenshots) {
  for (const QSize size : {QSize(375, 667), QSize(667, 375)}) {
    services_->setLocal(MakeUser(ListedUser(kCellMe, 3, "Guest")));
    // The frame is the parent of the rows and the layout, so the plain new calls below need no
    // delete: all of them go when the frame leaves scope at the end of each pass.
    QFrame list;
    list.setAutoFillBackground(true);
    QPalette p = list.palette();
    p.setColor(QPalette::Window, shell::views::ColorFromHex(people::kParticipantListBackground));
    list.setPalette(p);
    list.resize(size);
    auto* layout = new QVBoxLayout(&list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    // The rows mix the states that look different: the local chair with sound and camera on, a
    // presenter with two cameras, an applicant, a telephone user, a chair with a long name and a
    // listener.
    std::vector<UserSpec> people;
    UserSpec me = ListedUser(kCellMe, 3, "Guest");
    me.audioState = 2;
    me.cameras = {{1, 2}};
    people.push_back(me);
    UserSpec bob = ListedUser(7, 2, "Bob", 2);
    bob.cameras = {{1, 2}, {2, 0}};
    people.push_back(bob);
    UserSpec carol = ListedUser(8, 2, "Carol", 1);
    carol.audioState = 1;
    people.push_back(carol);
    UserSpec dan = ListedUser(9, 2, "Dan on the phone");
    dan.terminal = 4;
    people.push_back(dan);
    people.push_back(ListedUser(10, 3, "Erin, another chair with a rather long nick name"));
    people.push_back(ListedUser(11, 1, "Frank listens"));
    for (const UserSpec& spec : people) {
      auto* cell = new ParticipantRowCell(services_, &list);
      cell->setFixedHeight(52);
      cell->setUser(MakeUser(spec));
      layout->addWidget(cell);
    }
    // The stretch takes up the spare height. Six rows of 52 and five gaps of 1 need 317, which
    // fits even the 375 high window.
    layout->addStretch(1);
    list.show();
    testing_support::PumpEvents();
    // The size is part of the name, so the second pass does not overwrite the first picture.
    const std::string name = "participantrows_" + std::to_string(size.width()) + "x" + std::to_string(size.height());
    EXPECT_FALSE(testing_support::SaveScreenshot(&list, name).empty());
    // The first row covers y 0 to 51, so y 52 is the one-pixel gap and y 26 the middle of that
    // row. At x 5 the sample lies close to the left edge.
    const QImage image = testing_support::GrabImage(&list);
    // The gaps between rows show the list's background; rows are white.
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 5, 52), QColor(0xF0, 0xF2, 0xF6)));
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 5, 26), Qt::white));
  }
}

}  // namespace
