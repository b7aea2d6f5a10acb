/*
 * Runs the servers of a demo meeting inside the process, together with the media, whiteboard and
 * desktop of a scripted participant. Start brings the servers up in the order in which their links
 * are needed: media server, platform gateway, optional desktop, file and whiteboard servers, and
 * last the conference server, whose options carry the earlier links. A required server that fails
 * ends the run through Fail, while the desktop, files and whiteboard may be absent. Once the room
 * stands, the participant's parts are started one by one, and Stop takes everything down from the
 * participant back to the servers.
 */
#include "demo/demomeeting.h"

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "conference/confdatacontainer.h"
#include "conference/roomuserinfo.h"
#include "conference/usermanager.h"
#include "servers/conference/confserver.h"
#include "demo/demowhiteboard.h"
#include "servers/files/fileserver.h"
#include "mediacommon/audiodevice.h"
#include "platform/documents.h"
#include "servers/platform/platformserver.h"
#include "servers/media/mediabot.h"
#include "servers/media/mediaserver.h"
#include "servers/screenshare/screenshareserver.h"
#include "wavdevice/caudiodevice.h"
#include "wavdevice/standindevices.h"
#include "servers/whiteboard/wbserver.h"

namespace demo {

namespace {

// kMeetingGuid as the engine's record.
constexpr GUID kMeeting = {0x4b6f7276, 0x616e, 0x6144, {0x65, 0x6d, 0x6f, 0x4d, 0x65, 0x65, 0x74, 0x01}};

// The process's engine, started by the client before the meeting.
CConfDataContainer* Engine() { return CConfDataContainer::GetInstance(); }

// Gives null when there is no engine. Start refuses to go on in that case, so StartFileServers can
// pass the result on unchecked.
IComponentFactory* Factory() {
  CConfDataContainer* engine = Engine();
  return engine != nullptr ? engine->GetComponentFactory() : nullptr;
}

// A file's kinds in the room's list.
constexpr int kListFile = 1;
constexpr int kListTopFolder = 4;

// Writes the top byte first, as PNG wants its numbers: 640 (0x280) becomes the bytes 00 00 02 80.
void PutBigEndian32(std::string* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Exactly four characters are read from type, so it must have at least that many.
void PutChunk(std::string* png, const char* type, const std::string& data) {
  // The length counts the data alone, without the four type bytes; the checksum below covers type
  // and data but not the length.
  PutBigEndian32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png->append(body);
  PutBigEndian32(png, static_cast<uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit RGB picture, rows top first, as a PNG file (every row filter 0).
std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgb) {
  // rgb must hold width * height * 3 bytes, because the rows are copied from it without a check.
  std::string raw;
  // Each row takes one filter byte and three bytes per pixel, so a 2 by 2 picture needs 2 * (2 * 3
  // + 1) = 14 bytes.
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<size_t>(y) * width * 3,
               static_cast<size_t>(width) * 3);
  }
  // packedSize goes into compress2 as the room in the buffer and comes back as the length really
  // used, which is why packed is cut to it afterwards.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK)
    return std::string();
  packed.resize(packedSize);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBigEndian32(&header, static_cast<uint32_t>(width));
  PutBigEndian32(&header, static_cast<uint32_t>(height));
  // The explicit length keeps the zero bytes; built from the bare literal, the string would end at
  // the first of them.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filter 0, no interlace
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", packed);
  PutChunk(&png, "IEND", std::string());
  return png;
}

}  // namespace

DemoMeeting::DemoMeeting() = default;

// The changer thread has to be joined before its std::thread member is destroyed, or the process
// would be terminated; Stop does that.
DemoMeeting::~DemoMeeting() { Stop(); }

void DemoMeeting::Error(const std::string& line) const {
  if (options_.error) options_.error(line);
}

bool DemoMeeting::Start(const Options& options, std::string* link) {
  // A second Start replaces the first run, whose threads and servers must be gone before options_
  // changes.
  Stop();
  options_ = options;
  IComponentFactory* factory = Factory();
  if (factory == nullptr) return false;
  // The media server comes first: the room login reply names it as the
  // room's "AVServer".
  mediaServer_ = std::make_unique<servers::media::MediaServer>(factory);
  servers::media::MediaServer::Options media;
  media.appId = kMediaAppId;
  // The room's meeting is at the platform's gateway, which grants the
  // audio and camera streams at the media server (with tokens it checks).
  platformServer_ = std::make_unique<servers::platform::PlatformServer>(factory);
  servers::platform::PlatformServer::Options platform;
  platform.appId = kMediaAppId;
  platform.media = {{1, "0"}, {2, "0"}};
  server_ = std::make_unique<servers::conference::ConfServer>(factory);
  if (!mediaServer_->Start(media)) return Fail();
  // This link is read only after the media server has started, and the gateway gets it before its
  // own start.
  platform.streamServer = mediaServer_->AddrLink();
  // A plain pointer without ownership. Stop takes it back with SetMediaServer(nullptr) before the
  // media server is destroyed.
  platform.mediaServer = mediaServer_.get();
  platform.cpVersion = "1.0";
  if (!platformServer_->Start(platform)) return Fail();
  servers::conference::ConfServer::Options opts;
  opts.allowGuests = true;
  // An empty option leaves the conference server's own default in place; the same holds for the
  // address below.
  if (!options.platformType.empty()) opts.platformType = options.platformType;
  if (!options.configCenterAddr.empty()) opts.configCenterAddr = options.configCenterAddr;
  if (options.entranceOfClient) {
    if (CConfConfig* config = CConfDataContainer::GetInstance()->GetConfConfig()) {
      ClientConfig client;
      config->ReadClientConfig(&client);
      opts.entranceAppId = client.EntranceSrvAppID;
    }
  }
  // The room's entry carries the gateway's link, not the media server's, which the gateway
  // received above as its streamServer.
  opts.avServer.addr = platformServer_->AddrLink();
  opts.avServer.appId = kMediaAppId;
  opts.avServer.guid = kMeetingGuid;
  if (!options.vncAddr.empty()) {
    opts.vncServer.addr = options.vncAddr;
    opts.vncServer.appId = options.vncAppId;
  }
  // A desktop that starts replaces the vncAddr given above. If it does not start, the entry stays
  // as it was: vncAddr when there is one, else the default.
  if (options.desktop.appId != 0) {
    desktop_ = StartDesktop(options.desktop);
    if (desktop_) {
      opts.vncServer.addr = desktop_->TcpLink();
      opts.vncServer.appId = options.desktop.appId;
    } else {
      Error("the demo screen share did not start");
    }
  }
  // The room's file list and whiteboard are served from the start too; the
  // meeting goes on without them when they cannot start.
  if (!StartFileServers(&opts.filesServer, &opts.wbServer)) {
    Error("the demo file and whiteboard servers did not start");
    // Neither entry was written, since StartFileServers fills them only when both servers run.
    opts.noFilesServer = true;
  }
  if (!server_->Start(opts)) return Fail();
  if (!options.accountUser.empty()) {
    servers::conference::Account account;
    account.userName = options.accountUser;
    account.password = options.accountPassword;
    account.displayName = options.accountUser;
    // The demo's account may invite its contacts into the room.
    account.enableOnlineInvitation = true;
    server_->AddAccount(account);
  }
  servers::conference::RoomSpec room;
  room.roomId = options.roomId;
  room.name = options.roomName;
  room.password = options.roomPassword;
  room.templateCode = options.roomTemplateCode;
  // The room is added before the link is handed out, so a caller holding the link finds the room
  // there.
  server_->AddRoom(room);
  *link = server_->AddrLink();
  return true;
}

// Usable at any point of Start, because Stop checks each server before touching it and so copes
// with a half-built run.
bool DemoMeeting::Fail() {
  Stop();
  return false;
}

// The participants go before the servers they use; the desktop's changes
// and then the publisher go first, so the media server sees it log out.
void DemoMeeting::Stop() {
  // The changer thread holds a bare pointer to the desktop server, so it must have ended before
  // desktop_ is reset.
  StopSharing();
  if (desktop_) {
    desktop_->Stop();
    desktop_.reset();
  }
  StopMedia();
  if (platformServer_) {
    // Done while both servers still exist, so the gateway is not left pointing at a destroyed
    // media server.
    platformServer_->SetMediaServer(nullptr);
    platformServer_->Stop();
    platformServer_.reset();
  }
  if (mediaServer_) {
    mediaServer_->Stop();
    mediaServer_.reset();
  }
  if (server_) {
    server_->Stop();
    server_.reset();
  }
  // The participant's whiteboard goes before its server.
  whiteboard_.reset();
  StopFileServers();
}

// ---- files and whiteboard

bool DemoMeeting::StartFileServers(servers::conference::ServerEntry* files, servers::conference::ServerEntry* wb) {
  IComponentFactory* factory = Factory();
  // The store is thrown away with the run: what an earlier run left is gone.
  fileStore_ = platform::DocumentsFolder() + kFileStoreName;
  std::error_code ec;
  std::filesystem::remove_all(fileStore_, ec);
  std::filesystem::create_directories(fileStore_, ec);
  // permissions replaces the whole mode by default, so the group and other users lose their access
  // to the folder.
  std::filesystem::permissions(fileStore_, std::filesystem::perms::owner_all, ec);
  fileServer_ = std::make_unique<servers::files::FileServer>(factory);
  servers::files::FileServer::Options fo;
  fo.storeFolder = fileStore_;
  wbServer_ = std::make_unique<servers::whiteboard::WBServer>(factory);
  // When the file server fails, the whiteboard server is not started at all; StopFileServers then
  // drops both objects and the folder.
  if (!fileServer_->Start(fo) || !wbServer_->Start()) {
    StopFileServers();
    return false;
  }
  files->addr = fileServer_->ListLink();
  files->appId = fo.listAppId;
  wb->addr = wbServer_->AddrLink();
  // The whiteboard server was started without options, so its id is taken from a default Options.
  wb->appId = servers::whiteboard::WBServer::Options{}.appId;
  return true;
}

void DemoMeeting::StopFileServers() {
  // The shared files vanish with the store, so the next run has to be free to share them again.
  welcomeShared_ = false;
  if (fileServer_) fileServer_->Stop();
  fileServer_.reset();
  if (wbServer_) wbServer_->Stop();
  wbServer_.reset();
  if (!fileStore_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(fileStore_, ec);
    // An empty path marks the store as gone, which lets a repeated call skip the removal.
    fileStore_.clear();
  }
}

// Pages count from 1, and a number outside 1 to kDocumentPages gives an empty string.
std::string DemoMeeting::DocumentPage(int page) {
  if (page < 1 || page > kDocumentPages) return std::string();
  const int w = kDocumentPageWidth;
  const int h = kDocumentPageHeight;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  const uint32_t back = kDocumentPageColours[page - 1];
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The page's number in squares along its top.
      const int square = (x - 40) / 60;
      // Squares are 40 pixels wide and start every 60. For page 2, x = 100 gives square 1 and
      // offset 0 and is marked, while x = 160 gives square 2 and is not, so the squares cover x 40
      // to 79 and 100 to 139. The test x >= 40 is needed because the division rounds towards zero,
      // which would put x = 0 in square 0 too.
      const bool mark = x >= 40 && y >= 40 && y < 80 && (x - 40) % 60 < 40 && square < page;
      const uint32_t c = mark ? kDocumentMarkColour : back;
      uint8_t* at = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // The colour is packed as 0xRRGGBB; the casts keep the low byte of each shift.
      at[0] = static_cast<uint8_t>(c >> 16);
      at[1] = static_cast<uint8_t>(c >> 8);
      at[2] = static_cast<uint8_t>(c);
    }
  }
  return EncodePng(w, h, rgb);
}

void DemoMeeting::ShareRoomFiles(uint32_t peerId) {
  // Once: the room's list keeps them for the participant's later entries.
  if (!fileServer_ || welcomeShared_) return;
  welcomeShared_ = true;
  const int room = static_cast<int>(options_.roomId);
  // The returned id is the parent of both the text file and the document's folder below.
  const std::string top = fileServer_->AddDir(room, kTopFolderName, "", "", peerId, kListTopFolder);
  servers::files::FileServer::FileSpec file;
  file.parent = top;
  file.displayName = kWelcomeFileName;
  file.fileName = "welcome";
  file.exName = "TXT";
  file.type = kListFile;
  file.creatorId = peerId;
  std::string text = "Welcome to the Korvana demo room.\n";
  for (int i = 1; i <= 200; ++i) text += "Line " + std::to_string(i) + " of the file Bob shared.\n";
  file.subFiles.emplace_back(kWelcomeFileName, text, true);
  fileServer_->AddFile(file, room);
  // The document: a page size and one picture per page, so that it opens
  // page by page.
  servers::files::FileServer::FileSpec doc;
  doc.parent = fileServer_->AddDir(room, kDocumentFolderName, top, "", peerId);
  doc.displayName = kDocumentName;
  doc.fileName = "bobs-pictures";
  doc.exName = "png";
  doc.type = kListFile;
  doc.creatorId = peerId;
  doc.width = kDocumentPageWidth;
  doc.height = kDocumentPageHeight;
  for (int page = 1; page <= kDocumentPages; ++page)
    doc.subFiles.emplace_back("page" + std::to_string(page) + ".png", DocumentPage(page));
  fileServer_->AddFile(doc, room);
}

// True also covers the cases with nothing to do: no whiteboard server, no engine, or a whiteboard
// already running. False means that the start itself failed.
bool DemoMeeting::StartWhiteboard(uint32_t peerId) {
  CConfDataContainer* engine = Engine();
  if (!wbServer_ || whiteboard_ || engine == nullptr) return true;
  // The address, room and check code come from the room information the client's engine holds, not
  // from wbServer_.
  const RoomServerEntry& entry = engine->GetCurrentRoomInfo().servers.WBDoc;
  DemoWhiteboardUser::Options o;
  o.addrLink = entry.Addr;
  o.appId = entry.AppID;
  o.room = entry.Guid;
  o.userId = peerId;
  o.checkCode = entry.CheckCode;
  // Inside the file store, so StopFileServers removes it with the rest.
  o.folder = fileStore_ + "whiteboard/";
  // An event carries either a line with board 0 or, from the callback below, an empty line with
  // the board's id; listeners tell them apart by the line.
  o.said = [this](const std::string& line) { TellWhiteboard({line, 0}); };
  o.drew = [this](uint32_t board) { TellWhiteboard({std::string(), board}); };
  whiteboard_ = std::make_unique<DemoWhiteboardUser>(engine->GetComponentFactory());
  if (whiteboard_->Start(o)) return true;
  whiteboard_.reset();
  return false;
}

// Zero stands for no whiteboard as well as for one whose drawing is not done yet.
uint32_t DemoMeeting::WhiteboardBoard() const {
  return whiteboard_ && whiteboard_->Drew() ? whiteboard_->Board() : 0;
}

void DemoMeeting::SetWhiteboardListener(std::function<void(const WhiteboardEvent&)> listener) {
  // Waits for a listener that is running on another thread, so after the return the old one is not
  // called again.
  std::lock_guard<std::recursive_mutex> g(wbListenerLock_);
  wbListener_ = std::move(listener);
}

void DemoMeeting::TellWhiteboard(const WhiteboardEvent& event) {
  // The lock is held during the call. Being recursive, it does not block a listener that comes
  // back to this object on the same thread.
  std::lock_guard<std::recursive_mutex> g(wbListenerLock_);
  if (wbListener_) wbListener_(event);
}

// ---- media

bool DemoMeeting::StartMedia(const MediaPeer& peer) {
  if (!mediaServer_ || bot_) return false;
  bot_ = std::make_unique<servers::media::MediaBot>(Factory());
  servers::media::MediaBot::Options bot;
  // The participant joins the meeting at the platform's gateway as the
  // client does; its streams are granted there.
  bot.platformAddr = platformServer_ ? platformServer_->AddrLink() : std::string();
  bot.meeting = kMeeting;
  bot.gatewayAppId = kMediaAppId;
  // Without a gateway the participant goes straight to the media server.
  if (bot.platformAddr.empty()) {
    bot.addrLink = mediaServer_->AddrLink();
    bot.appId = kMediaAppId;
  }
  bot.userId = std::to_string(peer.peerId);
  // The participant's camera is the pattern camera; the participant listens
  // to the client's microphone stream and watches its camera.
  bot.videoPatternSeed = peer.patternSeed;
  bot.hearUserId = std::to_string(peer.clientId);
  bot.seeUserId = std::to_string(peer.clientId);
  // bot_ is kept only after a successful start, so the other media methods can take a set pointer
  // to mean that media is running.
  if (bot_->Start(bot)) return true;
  bot_.reset();
  return false;
}

bool DemoMeeting::TakePeerMedia(PeerMedia* media) const {
  // Without a participant's media the caller's record is left untouched.
  if (!bot_) return false;
  media->msPlayed = bot_->MsPlayed();
  media->packetsHeard = bot_->PacketsHeard();
  media->heardLevel = bot_->HeardLevel();
  media->heardToneHz = bot_->HeardToneHz();
  media->framesSeen = bot_->FramesSeen();
  media->picturesSeen = bot_->PicturesSeen();
  media->patternSeed = 0;
  media->pattern = bot_->PatternSeen(&media->patternSeed);
  return true;
}

void DemoMeeting::StopMedia() {
  if (!bot_) return;
  bot_->Stop();
  bot_.reset();
}

// Zero also means that there is no engine, no audio device, no such user or no audio source for
// that user yet.
uint64_t DemoMeeting::PeerAudioFrames(uint32_t peerId) {
  CConfDataContainer* engine = Engine();
  if (engine == nullptr) return 0;
  RoomUserInfo peer;
  IAudioDevice* device = engine->GetAudioDevice();
  // The order matters: GetUser fills peer, and only then is the source id read.
  if (device == nullptr || engine->GetUserManager()->GetUser(peerId, peer) == 0 || peer.audioChannel.dwSourceID == 0)
    return 0;
  return StandinFramesReceived(device, peer.audioChannel.dwSourceID);
}

bool DemoMeeting::TakeClientAudio(ClientAudio* audio) {
  CConfDataContainer* engine = Engine();
  // The cast gives null for no device and for a device of another class, so both end in false.
  auto* real = dynamic_cast<av_device::CAudioDevice*>(engine != nullptr ? engine->GetAudioDevice() : nullptr);
  if (real == nullptr) return false;
  real->GetPlayEnergy(&audio->heardLevel, nullptr, nullptr);
  real->GetCapEnergy(&audio->sentLevel, nullptr, nullptr);
  audio->packetsSent = real->PacketsSent();
  return true;
}

std::unique_ptr<servers::screenshare::ScreenShareServer> DemoMeeting::StartDesktop(const Desktop& desktop) {
  IComponentFactory* factory = Factory();
  if (factory == nullptr) return nullptr;
  auto server = std::make_unique<servers::screenshare::ScreenShareServer>(factory);
  servers::screenshare::ScreenShareServer::Script script;
  script.width = desktop.width;
  script.height = desktop.height;
  script.seed = desktop.seed;
  script.name = desktop.name;
  script.encodings = {16};  // ZRLE
  server->SetScript(script);
  // The script is set before the start. On failure the unique_ptr destroys the server, and the
  // caller sees null.
  if (!server->Start(desktop.appId)) return nullptr;
  return server;
}

bool DemoMeeting::ShareDesktop(uint32_t peerId, uint32_t changeMs) {
  // A desktop too small for the changing rectangles is not one to share.
  if (options_.desktop.width <= 96 || options_.desktop.height <= 64) return false;
  if (!desktop_ || !server_ || !server_->ScriptedVNCState(options_.roomId, peerId, 2)) return false;
  // Assigning to a thread that is still joinable would terminate the process. The old thread must
  // also have seen the stop flag before it is cleared.
  StopSharing();
  changerStop_ = false;
  // A copy for the thread, so that it does not read options_ while another call may change it.
  const Desktop desktop = options_.desktop;
  servers::screenshare::ScreenShareServer* server = desktop_.get();
  changer_ = std::thread([this, desktop, server, changeMs] {
    uint32_t seed = desktop.seed;
    std::unique_lock<std::mutex> lock(changerLock_);
    // A timeout returns false and draws the next round; a stop returns true and ends the loop. The
    // lock is held while drawing, so StopSharing waits for a round to finish.
    while (!changerWake_.wait_for(lock, std::chrono::milliseconds(changeMs), [this] { return changerStop_; })) {
      for (int i = 0; i < 3; ++i) {
        ++seed;
        const int w = 96;
        const int h = 64;
        // Keeps the rectangle inside the desktop. With seed 10 and a width of 1024, 1310 % 928
        // gives x = 382; the largest x is 927, whose right edge is 1023.
        const int x = static_cast<int>((seed * 131u) % (desktop.width - w));
        const int y = static_cast<int>((seed * 71u) % (desktop.height - h));
        server->Change(x, y, w, h, seed);
      }
    }
  });
  return true;
}

void DemoMeeting::StopSharing() {
  if (!changer_.joinable()) return;
  {
    // Setting the flag under the lock keeps the thread from missing it between its check and its
    // sleep.
    std::lock_guard<std::mutex> lock(changerLock_);
    changerStop_ = true;
  }
  changerWake_.notify_all();
  // Joined after the lock is released, because the thread needs that lock to wake up and leave.
  changer_.join();
}

}  // namespace demo
