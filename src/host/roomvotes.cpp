// The room's votes as text lines, and the commands that answer a vote and
// chat privately.
#include <cctype>
#include <set>
#include <sstream>

#include "bridge/msgwriteradaptor.h"
#include "bridge/usermanageradaptor.h"
#include "bridge/voteconvert.h"
#include "bridge/voteobjects.h"
#include "clientrunner_internal.h"

namespace host {

namespace {

// Item types of a vote.
constexpr int32_t kMultipleChoice = 2;

std::string VoteName(const bridge::CVoteInfoObj& vote) {
  std::string name;
  vote.getName(&name);
  return OneLine(name);
}

// "1=A" (or "1=ac"): the item number from 1 and the option letters.
bool ReadVoteWord(const std::string& word, size_t* item, std::string* letters) {
  // At most four characters may stand before the "=", so the number stays below 10000 and cannot
  // overflow. "12=bd" gives item 12 and the letters "BD"; "=A" and "1=" are refused.
  const size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 >= word.size() || eq > 4) return false;
  size_t number = 0;
  for (size_t i = 0; i < eq; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(word[i]))) return false;
    number = number * 10 + static_cast<size_t>(word[i] - '0');
  }
  if (number == 0) return false;
  *item = number;
  // From here on a false return may leave both outputs changed, so they count only when the result
  // is true.
  letters->clear();
  for (size_t i = eq + 1; i < word.size(); ++i) {
    if (!std::isalpha(static_cast<unsigned char>(word[i]))) return false;
    letters->push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(word[i]))));
  }
  return true;
}

}  // namespace

void ClientRunner::OnVoteAsked(const std::shared_ptr<bridge::CVoteInfoObj>& vote) {
  // The multiple-choice mark the items carry, in this program's words.
  bridge::SetVoteTextLookup([](const std::string& key) {
    return key == "voteMulti-Choice" ? std::string("multiple choice") : key;
  });
  // Kept for VoteLine, which takes the questions, the asker and the vote's id from it. A new vote
  // replaces the last one, so only the latest can be answered.
  vote_ = vote;
  std::vector<bridge::VoteItemObj> items;
  vote->getVoteItemList(&items);
  // Rounds up to whole minutes: 61 seconds give (61 + 59) / 60 = 2, and 60 seconds give 1.
  const int64_t minutes = (vote->getVoteRemainSecond() + 59) / 60;
  PrintLine("vote: " + UserName(static_cast<uint32_t>(vote->dwSrcUserID())) + " asks \"" + VoteName(*vote) + "\" (" +
            std::to_string(items.size()) + (items.size() == 1 ? " question, " : " questions, ") +
            std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
            " to answer with \"/vote 1=A ...\")");
  // Questions are numbered from 1, as "/vote" expects them. Options are printed without letters; A
  // is the first one on the line, B the second.
  for (size_t i = 0; i < items.size(); ++i) {
    std::string line = "vote " + std::to_string(i + 1) + ": " + OneLine(items[i].strContent) + ":";
    for (size_t j = 0; j < items[i].lsOption.size(); ++j)
      line += (j == 0 ? " " : ", ") + OneLine(items[i].lsOption[j].strText);
    PrintLine(line);
  }
}

void ClientRunner::OnVoteResults(const std::shared_ptr<bridge::CVoteInfoObj>& vote) {
  std::vector<bridge::VoteItemObj> items;
  vote->getVoteItemList(&items);
  PrintLine("vote results: \"" + VoteName(*vote) + "\": " + std::to_string(vote->getVoteUserCount()) + " of " +
            std::to_string(vote->getAllUserCount()) + " answered, " + std::to_string(vote->getGiveupUserCount()) +
            " abstained");
  for (size_t i = 0; i < items.size(); ++i) {
    std::string line = "vote " + std::to_string(i + 1) + ":";
    for (size_t j = 0; j < items[i].lsOption.size(); ++j) {
      const bridge::VoteOptionObj& option = items[i].lsOption[j];
      // The results take the option's words from voteStrText, where OnVoteAsked prints strText;
      // the count follows, as in "yes 5, no 2".
      line += (j == 0 ? " " : ", ") + OneLine(option.voteStrText) + " " + std::to_string(option.nVotedCount);
    }
    PrintLine(line);
  }
}

// Returns false only for a line that is not this command. Each refusal prints one error and leaves
// before the write, so an answer goes out whole or not at all.
bool ClientRunner::VoteLine(const std::string& line) {
  if (line != "/vote" && line.rfind("/vote ", 0) != 0) return false;
  if (!vote_) {
    PrintError("vote: no vote was asked in this room");
    return true;
  }
  std::vector<bridge::VoteItemObj> items;
  vote_->getVoteItemList(&items);
  // Every item gets an entry, one left unanswered an empty one.
  std::vector<bridge::VoteItemResultObj> answers(items.size());
  for (size_t i = 0; i < items.size(); ++i) answers[i].nItem = static_cast<int32_t>(i);
  // Drops the five characters of "/vote". For the bare command nothing is left to read, and the
  // check on ticked refuses it.
  std::istringstream words(line.substr(5));
  bool ticked = false;
  for (std::string word; words >> word;) {
    size_t item = 0;
    std::string letters;
    if (!ReadVoteWord(word, &item, &letters)) {
      PrintError("vote: \"" + OneLine(word) + "\" is no answer; write the question's number, \"=\" and letters, "
                 "as in \"/vote 1=A 2=BD\"");
      return true;
    }
    // ReadVoteWord has already ruled out 0, so this upper bound is enough to keep items[item - 1]
    // in range.
    if (item > items.size()) {
      PrintError("vote: there is no question " + std::to_string(item) + " (the vote has " +
                 std::to_string(items.size()) + ")");
      return true;
    }
    const bridge::VoteItemObj& asked = items[item - 1];
    // The set drops repeats and sorts: "2=DBB" gives options 1 and 3, counted from 0.
    std::set<int32_t> chosen;
    for (char letter : letters) {
      const size_t option = static_cast<size_t>(letter - 'A');
      if (option >= asked.lsOption.size()) {
        PrintError("vote: question " + std::to_string(item) + " has no option " + std::string(1, letter));
        return true;
      }
      chosen.insert(static_cast<int32_t>(option));
    }
    if (asked.nType != kMultipleChoice && chosen.size() > 1) {
      PrintError("vote: question " + std::to_string(item) + " takes one option");
      return true;
    }
    // Replaces what an earlier word chose for the same question, so "1=A 1=C" sends only C.
    answers[item - 1].lsSel.assign(chosen.begin(), chosen.end());
    ticked = ticked || !chosen.empty();
  }
  // Single questions may stay open, but a vote with no option chosen at all is not sent.
  if (!ticked) {
    PrintError("vote: tick at least one option, as in \"/vote 1=A\"");
    return true;
  }
  const std::shared_ptr<bridge::ConfMsgWriterAdaptor>& writer = bridge::ConfDataContainerAdaptor::getInstance()->msgWriter;
  if (!writer) {
    PrintError("vote: the room takes no answers now");
    return true;
  }
  writer->writeVoteWithResult(answers, false, localUserId_, vote_->dwSrcUserID(), vote_->getVoteID());
  PrintLine("vote: answer sent to " + UserName(static_cast<uint32_t>(vote_->dwSrcUserID())));
  return true;
}

// Splits at the first run of spaces after the name: "/to Ann hello there" sends "hello there" to
// "Ann". A name that itself holds a space cannot be reached this way.
bool ClientRunner::PrivateChatLine(const std::string& line) {
  if (line != "/to" && line.rfind("/to ", 0) != 0) return false;
  const size_t nameAt = line.find_first_not_of(' ', 3);
  const size_t nameEnd = nameAt == std::string::npos ? std::string::npos : line.find(' ', nameAt);
  const size_t textAt = nameEnd == std::string::npos ? std::string::npos : line.find_first_not_of(' ', nameEnd);
  // A missing name or end of name passes npos down to textAt, so this one test covers "/to", "/to
  // Ann" and "/to Ann" followed only by spaces.
  if (textAt == std::string::npos) {
    PrintError("chat: \"/to NAME TEXT\" needs a participant's name and the text");
    return true;
  }
  const std::string name = line.substr(nameAt, nameEnd - nameAt);
  const std::string text = line.substr(textAt);
  // FirstInvalidUtf8 gives the text's size when all of it is valid. Otherwise the position is told
  // within the whole line, counted from 1: in "/to Ann hi" the text starts at index 8, so a bad
  // first byte is byte 9.
  if (const size_t bad = FirstInvalidUtf8(text); bad != text.size()) {
    PrintError("not sent: the line is not UTF-8 text (byte " + std::to_string(textAt + bad + 1) + " of " +
               std::to_string(line.size()) + ")");
    return true;
  }
  std::vector<bridge::RoomUserInfoObj> users;
  if (const auto& mgr = bridge::ConfDataContainerAdaptor::getInstance()->userMgr) mgr->getUserList(&users);
  uint32_t to = 0;
  for (const bridge::RoomUserInfoObj& user : users) {
    const auto id = static_cast<uint32_t>(user.dwUserID);
    // The name must match exactly, case included, as UserName gives it. The local user is passed
    // over, and 0 is left to mean that nobody matched.
    if (id != localUserId_ && UserName(id) == name) to = id;
  }
  if (to == 0) {
    PrintError("chat: nobody named \"" + OneLine(name) + "\" is in the room (see \"/users\")");
    return true;
  }
  if (bridge::MeetingRoomStateAdaptor* room = RoomAdaptor()) room->ChatMsg(localUserId_, to, nullptr, text);
  return true;
}

}  // namespace host
