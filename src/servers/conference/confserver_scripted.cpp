// The server's own participants beyond entering and their states: votes,
// window layouts, the room's chat switches, and what members send them.
#include <cstring>
#include <utility>

#include "confserver_impl.h"

namespace servers::conference {

namespace {

// Longer commands are not kept for the listener whole; their chat text is.
constexpr size_t kScriptedTextLimit = 64 * 1024;

// The user-data envelope from src to every member of the room but src, as
// the room relays a message written for a list of users.
TiXmlElement* UserDataToRoom(TiXmlElement* cmd, const std::vector<ConfServer::Impl::Member>& members, uint32_t src,
                             int innerId) {
  // Builds the same shape RelayUserData sends: sender, list of recipients, then the message. The
  // recipients are listed by user id, whether or not they have a connection.
  AddInt(cmd, "SrcUserID", src);
  TiXmlElement* list = AddElement(cmd, "DstUserList");
  for (const ConfServer::Impl::Member& m : members)
    if (m.userId != src) AddInt(list, "UserID", m.userId);
  TiXmlElement* msg = AddElement(cmd, "msg");
  // The returned element belongs to cmd, so the caller fills it in while cmd is alive and does not
  // free it.
  msg->SetAttribute("id", innerId);
  return msg;
}

// Writes the body shared by a vote's start and its results, so the two messages cannot drift
// apart. With results set, the totals and a Count for each option are added.
void AddVote(TiXmlElement* msg, uint32_t creator, const Vote& vote, bool results) {
  AddInt(msg, "ID", vote.voteId);
  AddInt(msg, "Creator", creator);
  AddText(msg, "Name", vote.name);
  AddText(msg, "Desc", vote.desc);
  AddInt(msg, "Dura", vote.duration);
  // The results never ask to remember the name.
  AddInt(msg, "Remem", results ? 0 : (vote.remember ? 1 : 0));
  if (results) {
    AddInt(msg, "UserCount", vote.userCount);
    AddInt(msg, "Voted", vote.voted);
    AddInt(msg, "Giveup", vote.giveup);
  }
  for (const VoteItem& item : vote.items) {
    TiXmlElement* e = AddElement(msg, "Item");
    AddInt(e, "Type", item.type);
    AddText(e, "Cont", item.content);
    for (const VoteOption& option : item.options) {
      TiXmlElement* o = AddElement(e, "Opt");
      AddText(o, "Text", option.text);
      if (results) AddInt(o, "Count", option.count);
    }
  }
}

// Writes one V3 element per layout. ScriptedWndState places it directly under 6613 for the whole
// room, or inside the msg of a 6700 for a single user.
void AddLayout(TiXmlElement* parent, const WindowLayout& layout) {
  TiXmlElement* v3 = AddElement(parent, "V3");
  AddInt(v3, "ScreenID", layout.screenId);
  AddInt(v3, "LayoutMode", layout.layoutMode);
  // FullArea, with its style and user data, is sent only when it has ids; each id becomes an ID
  // child of its own, in the order given.
  if (!layout.fullArea.empty()) {
    TiXmlElement* full = AddElement(v3, "FullArea");
    AddInt(full, "Style", layout.fullStyle);
    AddInt(full, "UserData", layout.fullUserData);
    for (uint8_t id : layout.fullArea) AddInt(full, "ID", id);
  }
  AddInt(v3, "FullDataType", layout.fullDataType);
  AddInt(v3, "FullDataID", layout.fullDataId);
  AddInt(v3, "FullUserData", layout.fullDataUserData);
  AddInt(v3, "ValidFullMode", layout.validFullMode);
  for (const WindowLayout::Area& area : layout.areas) {
    // Areas of other screens stay with the sender, as a client's do.
    if (area.screenId != 0) continue;
    TiXmlElement* a = AddElement(v3, "DataArea");
    AddInt(a, "ID", area.id);
    AddInt(a, "ScreenID", area.screenId);
    AddInt(a, "Style", area.style);
    AddInt(a, "UserData", area.userData);
    for (const WindowLayout::Block& block : area.items) {
      TiXmlElement* item = AddElement(a, "Item");
      AddInt(item, "Pos", block.pos);
      AddInt(item, "Data", block.data);
      AddInt(item, "Type", block.type);
      AddInt(item, "UserData", block.userData);
    }
  }
}

// Reads a vote answer from a user-data command. It returns false unless the inner message is 6743
// and has a vote ID. The result is gathered in a local and moved out at the end, so a failed read
// leaves *answer unchanged.
bool ReadAnswer(const TiXmlElement& cmd, VoteAnswer* answer) {
  const TiXmlElement* msg = cmd.FirstChildElement("msg");
  const char* inner = msg != nullptr ? msg->Attribute("id") : nullptr;
  if (inner == nullptr || std::strcmp(inner, "6743") != 0) return false;
  int32_t voteId = 0;
  if (!GetInt(msg, "ID", &voteId)) return false;
  VoteAnswer out;
  out.srcUserId = static_cast<uint32_t>(IntOr(&cmd, "SrcUserID", 0));
  out.voteId = static_cast<uint32_t>(voteId);
  out.giveup = IntOr(msg, "Giveup", 0) != 0;
  // Giving up overrides any choices sent along: the items stay empty.
  if (!out.giveup) {
    for (const TiXmlElement* ret = msg->FirstChildElement("Ret"); ret != nullptr; ret = ret->NextSiblingElement("Ret")) {
      VoteAnswer::Item item;
      if (!GetInt(ret, "Item", &item.item)) continue;
      for (const TiXmlElement* sel = ret->FirstChildElement("Sel"); sel != nullptr; sel = sel->NextSiblingElement("Sel")) {
        const char* val = sel->Attribute("val");
        if (val != nullptr) item.selected.push_back(std::atoi(val));
      }
      // An item with nothing selected is dropped. A Ret with Item 1 and Sel values 0 and 2 yields
      // item 1 with the selection 0, 2.
      if (!item.selected.empty()) out.items.push_back(std::move(item));
    }
  }
  *answer = std::move(out);
  return true;
}

}  // namespace

// Only queues the message; FlushScripted hands it to the listener later. The inbox is guarded by
// lock, so the caller must hold it. A dst of 0 stands for the whole room.
void ConfServer::Impl::ToScripted(Room* room, uint32_t src, uint32_t dst, const TiXmlElement& rep) {
  ScriptedMessage m;
  m.roomId = room->spec.roomId;
  m.srcUserId = src;
  m.dstUserId = dst;
  const char* id = rep.Attribute("id");
  // Turns the relayed number back into the one the client sent: 6612 becomes 6512 and 6609 becomes
  // 6509. Everything else is taken as user data.
  m.cmdId = id != nullptr && std::strcmp(id, "6612") == 0   ? 6512
            : id != nullptr && std::strcmp(id, "6609") == 0 ? 6509
                                                              : 6700;
  if (m.cmdId == 6512) {
    GetText(&rep, "Text", &m.text);
  } else if (m.cmdId == 6509) {
    m.userId = static_cast<uint32_t>(IntOr(&rep, "UserID", 0));
    // Since 0 is a real state, -1 marks a missing DataState.
    m.dataState = IntOr(&rep, "DataState", -1);
  } else if (const TiXmlElement* msg = rep.FirstChildElement("msg")) {
    const char* inner = msg->Attribute("id");
    m.msgId = inner != nullptr ? static_cast<uint32_t>(std::atoi(inner)) : 0;
    VoteAnswer answer;
    // Filed under the participant the answer was addressed to, not under the voter, who is in
    // srcUserId. ScriptedVoteAnswers looks them up by the same key.
    if (m.msgId == 6743 && ReadAnswer(rep, &answer)) room->voteAnswers[dst].push_back(std::move(answer));
  }
  ConfMsgFrameCodec::PrintCompact(rep, &m.xml, kScriptedTextLimit);
  scriptedInbox.push_back(std::move(m));
}

// Delivers the queued messages in order of arrival. Messages queued while the batch is being
// delivered wait for the next flush.
void ConfServer::Impl::FlushScripted() {
  std::vector<ScriptedMessage> batch;
  {
    std::lock_guard<std::mutex> g(lock);
    // The swap keeps lock held only briefly. It must be released before the listener runs: the
    // listener may call the Scripted methods, which take this same non-recursive mutex and would
    // otherwise deadlock.
    batch.swap(scriptedInbox);
  }
  if (batch.empty()) return;
  // Held for the whole batch, so another thread cannot replace the listener while messages are
  // being delivered.
  std::lock_guard<std::recursive_mutex> g(listenerLock);
  for (const ScriptedMessage& m : batch)
    if (listener) listener(m);
}

// The server-side form of command 6509 for DataState. It does not consult PresenterChangeAllowed;
// both users must be in the room and the state at most 2.
bool ConfServer::ScriptedUserDataState(uint32_t roomId, uint32_t byUserId, uint32_t userId, uint8_t state) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  Impl::Member* m = Impl::FindMember(room, userId);
  if (m == nullptr || Impl::FindMember(room, byUserId) == nullptr || state > 2) return false;
  // As with 6509, the old presenter is withdrawn before the new state is stored and announced.
  // This changes members in place, so m stays valid.
  if (state == 2) d.WithdrawOtherPresenters(room, userId, byUserId);
  m->dataState = state;
  TiXmlElement cmd = NewCmd(6609);
  AddInt(&cmd, "SrcUserID", byUserId);
  AddInt(&cmd, "UserID", userId);
  AddInt(&cmd, "DataState", state);
  d.Broadcast(room, cmd);
  return true;
}

// Starts a vote in the name of a member. A room that does not exist fails the same test as an
// absent user, because FindMember accepts a null room.
bool ConfServer::ScriptedStartVote(uint32_t roomId, uint32_t userId, const Vote& vote) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  if (Impl::FindMember(room, userId) == nullptr) return false;
  TiXmlElement cmd = NewCmd(6700);
  // The inner call builds the envelope and returns its msg, number 6739, which AddVote then fills.
  // The creator is left out of the recipient list as well as of the broadcast below.
  AddVote(UserDataToRoom(&cmd, room->members, userId, 6739), userId, vote, false);
  d.Broadcast(room, cmd, userId);
  return true;
}

// Sends the counts exactly as the caller supplies them in vote; the answers stored in voteAnswers
// are not tallied here.
bool ConfServer::ScriptedVoteResult(uint32_t roomId, uint32_t userId, const Vote& vote) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  if (Impl::FindMember(room, userId) == nullptr) return false;
  TiXmlElement cmd = NewCmd(6700);
  AddVote(UserDataToRoom(&cmd, room->members, userId, 6742), userId, vote, true);
  d.Broadcast(room, cmd, userId);
  return true;
}

bool ConfServer::ScriptedWndState(uint32_t roomId, uint32_t userId, const std::vector<WindowLayout>& layouts,
                                  uint32_t dstUserId) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  if (Impl::FindMember(room, userId) == nullptr || layouts.empty()) return false;
  // For the whole room the layouts go out as a plain 6613, the form members also get when a client
  // changes its layout.
  if (dstUserId == 0) {
    TiXmlElement cmd = NewCmd(6613);
    for (const WindowLayout& layout : layouts) AddLayout(&cmd, layout);
    d.Broadcast(room, cmd, userId);
    return true;
  }
  Impl::Member* dst = Impl::FindMember(room, dstUserId);
  if (dst == nullptr) return false;
  TiXmlElement cmd = NewCmd(6700);
  AddInt(&cmd, "SrcUserID", userId);
  AddInt(&cmd, "DstUserID", dstUserId);
  TiXmlElement* msg = AddElement(&cmd, "msg");
  msg->SetAttribute("id", 6754);
  for (const WindowLayout& layout : layouts) AddLayout(msg, layout);
  // For a single user, success depends on the delivery, whereas the broadcast above reports true
  // once it is issued.
  return d.Deliver(dst->sessionId, cmd);
}

// Changes and announces only the switches that hold a value, and fails when none does. The flags
// are stored in the room, so later logins get them through SendLoginReply.
bool ConfServer::SetRoomChat(uint32_t roomId, const RoomChatSwitches& switches) {
  std::lock_guard<std::mutex> g(impl_->lock);
  Impl& d = *impl_;
  Impl::Room* room = d.FindRoom(roomId);
  if (room == nullptr || (!switches.enableChat && !switches.enableP2PChat && !switches.enablePubChat)) return false;
  TiXmlElement cmd = NewCmd(6610);
  // Each row ties a field name to the requested value and to the room's flag. A new switch needs a
  // row here and a place in the check above.
  const std::pair<const char*, std::pair<const std::optional<bool>*, bool*>> fields[] = {
      {"EnableChat", {&switches.enableChat, &room->enableChat}},
      {"EnableP2PChat", {&switches.enableP2PChat, &room->enableP2PChat}},
      {"EnablePubChat", {&switches.enablePubChat, &room->enablePubChat}},
  };
  for (const auto& [name, field] : fields) {
    // Tests for presence, not for the value: a switch set to false is still a change and is sent
    // as 0.
    if (!field.first->has_value()) continue;
    *field.second = **field.first;
    AddInt(&cmd, name, *field.second ? 1 : 0);
  }
  d.Broadcast(room, cmd);
  return true;
}

// Waits for a running FlushScripted on another thread, so once this returns the old listener gets
// no more messages.
void ConfServer::SetScriptedListener(std::function<void(const ScriptedMessage&)> listener) {
  std::lock_guard<std::recursive_mutex> g(impl_->listenerLock);
  impl_->listener = std::move(listener);
}

// Returns a copy made under the lock, in order of arrival, with repeated answers kept. Using find
// instead of indexing means a query adds no empty entry.
std::vector<VoteAnswer> ConfServer::ScriptedVoteAnswers(uint32_t roomId, uint32_t userId) const {
  std::lock_guard<std::mutex> g(impl_->lock);
  auto room = impl_->rooms.find(roomId);
  if (room == impl_->rooms.end()) return {};
  auto it = room->second.voteAnswers.find(userId);
  return it == room->second.voteAnswers.end() ? std::vector<VoteAnswer>{} : it->second;
}

// Parses one command from text, such as the xml of a ScriptedMessage, without touching server
// state. Malformed text or a null answer gives false, and the null test must precede ReadAnswer,
// which writes through the pointer.
bool ConfServer::ReadVoteAnswer(const std::string& xml, VoteAnswer* answer) {
  TiXmlDocument doc;
  doc.Parse(xml.c_str());
  const TiXmlElement* cmd = doc.RootElement();
  if (doc.Error() || cmd == nullptr || answer == nullptr) return false;
  return ReadAnswer(*cmd, answer);
}

}  // namespace servers::conference
