// The file-list client over our own session layer on 127.0.0.1, against a
// small file-list peer that reads the client's commands and answers with
// replies written by hand from the wire format (flag byte 0, then the XML
// text). Transfers go to a recording stand-in of the transfer component.
#include <gtest/gtest.h>

#include <cerrno>

// jpeglib.h needs the stdio types first.
#include <cstdio>

#include <jpeglib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filetransfer/cfilemanager.h"
#include "filetransfer/cfilemp.h"
#include "filetransfer/filetransferlog.h"
#include "framework/cmdframe.h"
#include "framework/textutil.h"
#include "platform/mainloop.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/capturinglog.h"
#include "testing/inertsessionmanager.h"
#include "testing/servicefactory.h"
#include "servers/sessionhost/sessionhost.h"
#include "testing/temphome.h"

namespace {

// The peer listens under this id and the logins name it. AddDir also writes it into its command as
// ServerAppID, where it shows as decimal 23073.
constexpr uint16_t kListAppId = 0x5a21;
// The limit Pump hands to RunUntil. When it runs out Pump returns false and the ASSERT around it
// fails, so a lost event ends the test instead of hanging it.
constexpr uint32_t kBound = 10000;

// Builds one child element, with a space before the closing slash. Expected commands are compared
// as whole strings, so that space and the order in which callers join the pieces matter. The value
// is put in as it is, without XML escaping, so callers pass text that needs none.
std::string Val(const char* key, const std::string& value) { return std::string("<") + key + " val=\"" + value + "\" />"; }

// GUIDs from here differ only in the last byte, so n alone tells files and folders apart in the
// recorded lines. MakeGuid(n) and GuidText(n) must stay the same GUID: for n = 10 the text ends in
// 0a.
GUID MakeGuid(uint8_t n) {
  GUID g{};
  g.Data1 = 0xa1b2c3d4;
  g.Data2 = 0x0102;
  g.Data3 = 0x0304;
  const uint8_t tail[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, n};
  std::memcpy(g.Data4, tail, 8);
  return g;
}

// The GUID's wire text, written out by hand.
std::string GuidText(uint8_t n) {
  // The text is 38 characters plus the terminator, so 64 bytes leave room to spare.
  char out[64];
  std::snprintf(out, sizeof(out), "{a1b2c3d4-0102-0304-1020-3040506070%02x}", n);
  return out;
}

// The buffer starts zeroed, so the returned string is empty if the conversion writes nothing.
std::string Utf8(const wchar_t* wide) {
  char out[4096] = {};
  WBASELIB::WideToUtf8(wide, out, sizeof(out));
  return out;
}

// The file-list server's side: every command heard as its XML text, answers
// from a script by command number, and pushes on demand.
class FileListPeer {
 public:
  // The host is built around lock_ and handlers that capture this object. The handlers change
  // session_, the counters and heard_ without locking, because the host calls them with lock_
  // already held.
  explicit FileListPeer(IComponentFactory* factory)
      : host_(factory, lock_,
              servers::sessionhost::SessionHost::Handlers{
                  [this](uint16_t id) {
                    // The newest session becomes the one Push sends on, so after a second login
                    // pushes go to the new session without the test naming it.
                    session_ = id;
                    ++accepted_;
                  },
                  [this](uint16_t id, const uint8_t* d, uint32_t n) { OnData(id, d, n); },
                  [this](uint16_t) { ++closed_; }}) {
    // The codec is set up before Start can let a client in, since OnData decodes every frame with
    // it.
    codec_.Init(1);
  }
  // Members declared after host_ (codec_, script_, heard_) are destroyed before it. Stopping the
  // host here ends its work while the members its handlers use still exist.
  ~FileListPeer() { host_.Stop([] {}, [] {}); }

  bool Start() { return host_.Start(kListAppId, 0, servers::sessionhost::SessionHost::Listens{}, [] {}); }
  // The port is asked from the host at each call, so this belongs after Start. SetUp starts the
  // peer before a test can log in.
  std::string Link() const { return servers::sessionhost::LoopbackLink("TCP", host_.TcpPort()); }
  uint16_t Port() const { return host_.TcpPort(); }

  // Replies sent, in order, each time the command comes.
  void Script(uint16_t command, std::vector<std::string> replies) {
    std::lock_guard<std::mutex> g(lock_);
    // Assignment replaces an earlier script for the same command. The entry is not used up by an
    // answer: a command that comes twice gets the same replies twice, until the test scripts it
    // anew.
    script_[command] = std::move(replies);
  }
  // Sends one reply at once on the client's session.
  void Push(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    // Goes out whether or not the client asked for anything, so a test can play an answer that
    // arrives before its request has been heard. It needs a session, so tests log in first.
    SendText(session_, text);
  }
  // Returns a copy made under the lock, because the host's side may append while the test looks at
  // the list. Two calls can therefore give different lists; tests that check several entries keep
  // one copy.
  std::vector<std::string> Heard() {
    std::lock_guard<std::mutex> g(lock_);
    return heard_;
  }
  size_t HeardCount() {
    std::lock_guard<std::mutex> g(lock_);
    return heard_.size();
  }
  // An empty string means nothing has been heard yet, so a comparison fails plainly instead of
  // reading from an empty vector.
  std::string Last() {
    std::lock_guard<std::mutex> g(lock_);
    return heard_.empty() ? std::string() : heard_.back();
  }
  int Closed() {
    std::lock_guard<std::mutex> g(lock_);
    return closed_;
  }
  // Counts accepted sessions and never goes down, so a second login that wrongly opened its own
  // session would show as 2 even after closing.
  int Sessions() {
    std::lock_guard<std::mutex> g(lock_);
    return accepted_;
  }

 private:
  // The frame of a reply: flag byte 0 (plain), then the text.
  void SendText(uint16_t id, const std::string& text) {
    // Both callers, Push and OnData, already hold lock_. It is a plain std::mutex, so it must not
    // be locked again here.
    std::vector<uint8_t> frame(1, 0);
    frame.insert(frame.end(), text.begin(), text.end());
    host_.Send(id, frame.data(), static_cast<uint32_t>(frame.size()));
  }

  // Runs with lock_ held.
  void OnData(uint16_t id, const uint8_t* d, uint32_t n) {
    session_ = id;
    const char* text = nullptr;
    uint32_t len = 0;
    // A frame that cannot be decoded is still recorded, as a text no command can equal. The count
    // of heard commands then stays right and the comparison shows what went wrong, rather than a
    // wait running out.
    if (!codec_.DecodeFrame(d, n, &text, &len)) {
      heard_.push_back("?bad frame");
      return;
    }
    heard_.emplace_back(text, len);
    // The reference stays valid through the replies below, since lock_ is held and SendText adds
    // nothing to heard_.
    const std::string& t = heard_.back();
    const size_t at = t.find("id=\"");
    if (at == std::string::npos) return;
    // The search text is four characters long, so at + 4 is the first digit. std::stoi stops at
    // the closing quote: from id="8704" it reads 8704, which is the key Script used.
    const uint16_t command = static_cast<uint16_t>(std::stoi(t.substr(at + 4)));
    auto it = script_.find(command);
    // A command without a script is heard but not answered. Tests lean on this to answer later
    // with Push, or to leave a request hanging until it times out.
    if (it == script_.end()) return;
    for (const std::string& reply : it->second) SendText(id, reply);
  }

  // Guards session_, both counters, script_ and heard_, and is shared with host_. It must stay
  // declared above host_, whose construction is given it.
  std::mutex lock_;
  servers::sessionhost::SessionHost host_;
  ConfMsgFrameCodec codec_;
  uint16_t session_ = 0;
  int accepted_ = 0;
  int closed_ = 0;
  std::map<uint16_t, std::vector<std::string>> script_;
  std::vector<std::string> heard_;
};

// A transfer component that records what it is asked and reports events
// when the test says so, from a thread of its own as a transfer would. Its
// ids start above 0xFFFF, so only their low 16 bits travel with an event.
class RecordingFileMP : public IFileMP2 {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Both interface ids lead to the same object, and no reference is counted, in keeping with
    // AddRef and Release below.
    if (iid == IID_IUnknown || iid == IID_IFileMP2) {
      *out = static_cast<IFileMP2*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The object is a member of the fixture, so its life does not hang on a count. The fixed answers
  // mean that Release never reports zero and nothing is deleted.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Initialize(IUnknown* source) override {
    // Records only whether a source was given, as 1 or 0. A normal start therefore leaves
    // "Initialize 1" as the first recorded call, which tests include in their call counts.
    Note("Initialize " + std::to_string(source != nullptr));
    return S_OK;
  }
  uint32_t StartSendFile(const GUID* guid, uint32_t user, uint32_t check, uint16_t app, const char* link, int compress,
                         const wchar_t* path, const wchar_t* name, const char* staging,
                         const WBASE_NOTIFY* notify) override {
    // Uploads and downloads share one line format: "flag" is compress for a send and skip for a
    // receive, and "path" is the file or folder sent or the folder received into.
    return Start("Send", *guid, user, check, app, link, compress, path, name, staging, notify);
  }
  uint32_t StartRecvFile(const GUID* guid, uint32_t user, uint32_t check, uint16_t app, const char* link,
                         const wchar_t* folder, const wchar_t* name, int skip, const char* staging,
                         const WBASE_NOTIFY* notify) override {
    return Start("Recv", *guid, user, check, app, link, skip, folder, name, staging, notify);
  }
  // The fixed 3 lets a test recognise this value when it comes back as SubFileCount in the command
  // that registers a finished upload.
  uint32_t GetSubFileCount(uint32_t) override { return 3; }
  HRESULT GetSubFileInfo(uint32_t, uint32_t, FILEMP_SUBFILE_INFO*) override { return S_OK; }
  HRESULT TransferSubFile(uint32_t id, uint32_t index, uint32_t range, int limit) override {
    Note("TransferSubFile " + std::to_string(id) + " " + std::to_string(index) + " " + std::to_string(range) + " " +
         std::to_string(limit));
    return S_OK;
  }
  HRESULT RestartFile(uint32_t id) override {
    Note("RestartFile " + std::to_string(id));
    return S_OK;
  }
  HRESULT SuspendFile(uint32_t id) override {
    Note("SuspendFile " + std::to_string(id));
    return S_OK;
  }
  HRESULT StopFile(uint32_t id) override {
    Note("StopFile " + std::to_string(id));
    return S_OK;
  }
  HRESULT GetFileProgress(uint32_t, uint32_t* total, uint32_t* done) override {
    // Either pointer may be null. The total is unlike the real size of the test files, so a 123456
    // in a later command can only have come from the transfer and not from the disk.
    if (total != nullptr) *total = 123456;
    if (done != nullptr) *done = 1000;
    return S_OK;
  }
  HRESULT GetFileUrl(uint32_t, wchar_t* url, uint32_t capacity) override {
    const wchar_t* text = L"http://files/holiday";
    // The capacity counts wide characters and must include the terminator, hence the >= test. The
    // text has 20 characters, so 20 is refused and 21 is the least that works.
    if (std::wcslen(text) >= capacity) return E_OUTOFMEMORY;
    std::wcscpy(url, text);
    return S_OK;
  }
  // Read afresh at each call, so a test sets errorCode before firing a failure or asking for a
  // retry, and changes it later for the next step.
  uint32_t GetErrorCode(uint32_t) override { return errorCode.load(); }
  HRESULT SetListedSize(uint32_t id, uint64_t bytes) override {
    Note("SetListedSize " + std::to_string(id) + " " + std::to_string(bytes));
    return S_OK;
  }

  // Reports an event of transfer id from another thread.
  void Fire(uint32_t event, uint32_t id, uint16_t hiword) {
    WBASE_NOTIFY notify;
    {
      // The target is copied and the lock released before delivery. A receiver that calls back
      // into this object takes mu_ in Note, and would block if it were still held here.
      std::lock_guard<std::mutex> g(mu_);
      notify = notify_;
    }
    std::thread([=] {
      // Packs the parameter as a 16-bit file id below and the extra value above it. Id 0x10002
      // with hiword 0 travels as 2, so the receiver has to find its own item from the low half
      // alone. The join makes Fire return only after the delivery call has, which keeps two events
      // fired in a row in order.
      WBASELIB::DeliverNotify(notify, event, (static_cast<uint64_t>(hiword) << 16) | (id & 0xFFFF));
    }).join();
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }

  // The first id is 65537 and the next 65538, the numbers that expected call lines carry. They
  // differ from the file manager's own ids, which start at 1, so a mix-up of the two shows.
  std::atomic<uint32_t> nextId{0x10001};
  std::atomic<uint32_t> errorCode{0};

 private:
  uint32_t Start(const char* kind, const GUID& guid, uint32_t user, uint32_t check, uint16_t app, const char* link,
                 int flag, const wchar_t* path, const wchar_t* name, const char* staging, const WBASE_NOTIFY* notify) {
    const uint32_t id = nextId++;
    char guidEnd[8];
    // Hexadecimal, unlike the owner's lines: GUID 40 is recorded as "28" and 42 as "2a".
    std::snprintf(guidEnd, sizeof(guidEnd), "%02x", guid.Data4[7]);
    Note(std::string(kind) + " " + guidEnd + " user=" + std::to_string(user) + " check=" + std::to_string(check) +
         " app=" + std::to_string(app) + " link=" + link + " flag=" + std::to_string(flag) + " path=" + Utf8(path) +
         " name=" + Utf8(name) + " staging=" + staging + " -> " + std::to_string(id));
    // Note takes mu_ itself, so the lock is taken only after it has returned. Only the newest
    // target is kept, and Fire reports to that one whichever transfer id it is given.
    std::lock_guard<std::mutex> g(mu_);
    notify_ = *notify;
    return id;
  }
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(line);
  }

  std::mutex mu_;
  std::vector<std::string> calls_;
  WBASE_NOTIFY notify_{};
};

// The framework's services, with the recording transfer component as FileMP2.
class FileListFactory : public testing_support::ServiceFactory {
 public:
  explicit FileListFactory(RecordingFileMP* fileMP) : fileMP_(fileMP) {}
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown*, void** out) override {
    *out = nullptr;
    // Only the transfer component is replaced here. Other classes are refused with E_FAIL and a
    // null out pointer, while interfaces asked for through QueryInterface come from the base
    // class.
    if (clsid != CLSID_FileMP2) return E_FAIL;
    return fileMP_->QueryInterface(iid, out);
  }

 private:
  // Borrowed, not owned. The fixture declares the transfer component before the factory, so it is
  // still there when the factory goes.
  RecordingFileMP* fileMP_;
};

// The owner: one line per call, with the thread it came on.
class RecordingOwner : public IFileListNotify {
 public:
  void OnAddFile(const FileListItem& f) override {
    Note("AddFile " + Utf8(f.strFileDisplayName) + " size=" + std::to_string(f.dwFileSize));
  }
  void OnDeleteFile(const GUID& g) override { Note("DeleteFile " + std::to_string(g.Data4[7])); }
  void OnAddDir(const FileListItem& d) override {
    // The parent is shown by its last byte in decimal, so a folder inside folder 10 reads "in 10"
    // and one without a parent, whose GUID is all zero, reads "in 0".
    Note("AddDir " + Utf8(d.strFileDisplayName) + " in " + std::to_string(d.guidParent.Data4[7]));
  }
  void OnDeleteDir(const GUID& g) override { Note("DeleteDir " + std::to_string(g.Data4[7])); }
  void OnRenameFile(const GUID& g, const wchar_t* name, uint16_t result) override {
    Note("Rename " + std::to_string(g.Data4[7]) + " " + Utf8(name) + " " + std::to_string(result));
  }
  void OnMoveFile(const GUID& g, const GUID& parent, uint16_t result) override {
    Note("Move " + std::to_string(g.Data4[7]) + " to " + std::to_string(parent.Data4[7]) + " " +
         std::to_string(result));
  }
  void OnLoginResult(uint32_t user, uint8_t right, bool save, uint32_t result) override {
    Note("Login user=" + std::to_string(user) + " right=" + std::to_string(right) + " save=" + std::to_string(save) +
         " result=" + std::to_string(result));
  }
  void Note(const std::string& line) {
    // The list has no lock because the owner expects its calls on the main thread. A call from
    // elsewhere sets offMain, and tests check that flag rather than the text of the lines.
    if (std::this_thread::get_id() != mainThread) offMain = true;
    calls.push_back(line);
  }
  std::vector<std::string> calls;
  bool offMain = false;
  // Taken when the fixture is constructed, so it is the thread that runs the test and its main
  // loop.
  std::thread::id mainThread = std::this_thread::get_id();
};

// A requester: every event with its lParam.
struct Requester {
  static bool OnEvent(uint32_t msgId, uint32_t event, uint64_t param, uint64_t, void* user) {
    auto* self = static_cast<Requester*>(user);
    std::lock_guard<std::mutex> g(self->mu);
    // The longest line this format can give is 46 characters, so 64 bytes never cut it. As an
    // example, a parameter of 0x10001 gives "file=1 hi=1".
    char line[64];
    std::snprintf(line, sizeof(line), "%u 0x%x file=%u hi=%u", msgId, event, static_cast<unsigned>(param & 0xFFFF),
                  static_cast<unsigned>(param >> 16));
    self->events.push_back(line);
    return true;
  }
  // The notification carries a pointer to this object, so the requester must outlive the items it
  // was given to. Both msgId 77 and the pointer come back in OnEvent, which is static and finds
  // its object through them.
  WBASE_NOTIFY Target() {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &Requester::OnEvent);
    n.msgId = 77;
    n.user = this;
    return n;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return events.size();
  }
  std::mutex mu;
  std::vector<std::string> events;
};

// A JPEG picture of the given size, made with libjpeg.
void WriteJpeg(const std::string& path, int width, int height) {
  FILE* f = std::fopen(path.c_str(), "wb");
  // An ASSERT leaves only the function it stands in, so a failure here returns from WriteJpeg
  // while the calling test goes on.
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before jpeg_create_compress, because libjpeg reports
  // errors from that call through it too.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so the size, component count and colour space are set
  // first.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  // One grey row, three bytes a pixel, serves for the whole picture: a width of 40 needs 120
  // bytes. Only the dimensions matter to the tests, not the content.
  std::vector<uint8_t> row(width * 3, 0x80);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Writes out what libjpeg still buffers, so it must come after the last scanline and before the
  // file is closed.
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

std::wstring Wide(const std::string& s) {
  // UTF-8 never has fewer bytes than the result has wide characters, so the byte count plus one
  // for the terminator is always enough room.
  std::wstring w(s.size() + 1, L'\0');
  // The string is cut to the count the conversion returns. The trimming after it drops trailing
  // NULs, so the result is the same whether or not that count includes the terminator.
  w.resize(WBASELIB::Utf8ToWide(s.c_str(), w.data(), static_cast<int>(w.size())));
  while (!w.empty() && w.back() == 0) w.pop_back();
  return w;
}

// The values come back in later checks: 77 is the user of each transfer and the CreatorID of
// registered entries, and EnableSaveFile 1 is what lets StartSendFile2 save an upload in the list.
const std::string kLoginOk = "<cmd id=\"8800\">" + Val("Result", "0") + Val("UserID", "77") + Val("Right", "2") +
                             Val("EnableSaveFile", "1") + "</cmd>";

// Each test drives a CFileManager from the main thread. Its commands cross a real session to
// peer_, whose answers return through the main loop to owner_ or to a requester. Accepted
// transfers land in fileMP_, which the test then fires events from. Since answers are handled in
// the main loop, waits must run it: use Pump for results on the client's side and Heard for
// commands reaching the peer.
class FileManagerLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(peer_.Start());
    sm_ = new CWSessionManager(nullptr, nullptr);
    // The fixture holds its own reference to the session manager until TearDown gives it back,
    // independent of what the file manager holds.
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(sm_)->Start(&factory_, 0));
    HRESULT hr = E_FAIL;
    unknown_ = CFileManager::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_EQ(hr, S_OK);
    // Together with the interface query below this makes two references, one for unknown_ and one
    // for files_. ReleaseFiles gives back both.
    unknown_->NonDelegatingAddRef();
    void* out = nullptr;
    ASSERT_EQ(S_OK, unknown_->NonDelegatingQueryInterface(IID_IFileManager, &out));
    files_ = static_cast<IFileManager*>(out);
    // The module log is a global that outlives the fixture, so the old handle is kept and put back
    // before log_ is destroyed.
    savedLog_ = g_fileManagerLog;
    g_fileManagerLog = ModuleLogHandle(&log_, 1);
  }
  void TearDown() override {
    // The file manager goes first because it uses the session layer that is stopped and released
    // below.
    ReleaseFiles();
    g_fileManagerLog = savedLog_;
    static_cast<ISessionManager2*>(sm_)->Stop();
    sm_->NonDelegatingRelease();
  }

  void ReleaseFiles() {
    // Clearing each pointer makes a second call harmless. One test releases the component early
    // and TearDown then comes through here again.
    if (files_ != nullptr) files_->Release();
    files_ = nullptr;
    if (unknown_ != nullptr) unknown_->NonDelegatingRelease();
    unknown_ = nullptr;
  }

  HRESULT Init() {
    return files_->Initialize(static_cast<ISessionManager2*>(sm_), send_.c_str(), recv_.c_str());
  }
  // Only starts a login: S_OK says it is under way, and the outcome arrives later through
  // OnLoginResult. Passing null for a password leaves that child out of the command.
  HRESULT LoginOnly(const char* userPassword = "user-secret", const char* roomPassword = "room-secret") {
    return files_->Login(kListAppId, peer_.Link().c_str(), "room-node", 8, 1234, 1, "user-node", L"Ann \u00e9",
                         userPassword, roomPassword, &owner_);
  }
  // Initialises, logs in with the peer's usual answer and waits for it.
  void LogIn(const std::string& reply = kLoginOk) {
    peer_.Script(FILEMGR_CMD_LOGIN, {reply});
    ASSERT_EQ(S_OK, Init());
    // Counted before the login starts, so a second LogIn in the same test waits for its own answer
    // instead of being satisfied by the first one's line.
    const size_t before = owner_.calls.size();
    ASSERT_EQ(S_OK, LoginOnly());
    ASSERT_TRUE(Pump([&] { return owner_.calls.size() > before; }));
  }
  // Runs the main loop until the condition holds and returns whether it did. Sleeping instead
  // would not do, because the owner's calls are made from this loop.
  bool Pump(const std::function<bool()>& done) { return platform::MainLoop::Main().RunUntil(done, kBound); }
  // Waits until the peer heard n commands in all, running the main loop
  // meanwhile (the component answers events there).
  bool Heard(size_t n) {
    // At least n is enough, so a test that must rule out extra commands also compares the size of
    // the list or a later count.
    return testing_support::WaitUntil([&] {
      platform::MainLoop::Main().RunOnce();
      return peer_.HeardCount() >= n;
    });
  }

  // Order matters: the two staging paths are built from home_, and factory_ and peer_ are each
  // given the address of a member declared above them. Destruction runs the other way round.
  testing_support::TempHome home_;
  std::string send_ = home_.path() + "send/";
  std::string recv_ = home_.path() + "recv/";
  RecordingFileMP fileMP_;
  FileListFactory factory_{&fileMP_};
  FileListPeer peer_{&factory_};
  CWSessionManager* sm_ = nullptr;
  FRAMEWORKSDK::INonDelegatingUnknown* unknown_ = nullptr;
  IFileManager* files_ = nullptr;
  RecordingOwner owner_;
  Requester requester_;
  testing_support::CapturingLog log_;
  ModuleLogHandle savedLog_;
};

TEST_F(FileManagerLoopbackTest, LoginListAndEditsReachTheOwnerOnTheMainThread) {
  LogIn();
  EXPECT_EQ(owner_.calls, std::vector<std::string>({"Login user=77 right=2 save=1 result=0"}));
  ASSERT_EQ(peer_.Heard().size(), 1u);
  // Compared in full, so the names, order and spacing of the children are all pinned. The accented
  // letter U+00E9 must arrive as the two bytes C3 A9, and the server address is the host and port
  // taken out of the link.
  EXPECT_EQ(peer_.Heard()[0], "<cmd id=\"8700\" ver=\"0\">" + Val("RoomNodeID", "room-node") +
                                  Val("TerminalType", "8") + Val("RoomID", "1234") + Val("LoginNameType", "1") +
                                  Val("UserNodeID", "user-node") + Val("UserName", "Ann \xc3\xa9") +
                                  Val("UserPassword", "user-secret") + Val("RoomPassword", "room-secret") +
                                  Val("LoginServerAddr", "127.0.0.1:" + std::to_string(peer_.Port())) + "</cmd>");
  EXPECT_EQ(files_->EnableSaveFileInServer(), 1);

  // The list: two files (an entry without "Guid" between them is skipped),
  // then three folders.
  peer_.Script(FILEMGR_CMD_QUERYLIST,
               {"<cmd id=\"8804\"><File>" + Val("Guid", GuidText(1)) + Val("FileDisplayName", "one.pdf") +
                    Val("FileSize", "100") + "</File><File>" + Val("FileDisplayName", "nameless") +
                    "</File><File>" + Val("Guid", GuidText(2)) + Val("FileDisplayName", "two.png") +
                    Val("FileSize", "200") + "</File></cmd>",
                "<cmd id=\"8808\"><FileDir>" + Val("Guid", GuidText(10)) + Val("FileDisplayName", "A") +
                    "</FileDir><FileDir>" + Val("Guid", GuidText(11)) + Val("GuidParent", GuidText(10)) +
                    Val("FileDisplayName", "B") + "</FileDir><FileDir>" + Val("Guid", GuidText(12)) +
                    Val("FileDisplayName", "C") + "</FileDir></cmd>"});
  ASSERT_EQ(S_OK, files_->QueryFileList());
  // One login line, two files and three folders make six. The file entry without a Guid must add
  // none, or the exact count would never hold.
  ASSERT_TRUE(Pump([&] { return owner_.calls.size() == 6; }));

  // Edits: what the peer hears, and the answers that reach the owner.
  const GUID one = MakeGuid(1);
  const GUID folder = MakeGuid(10);
  const GUID fresh = MakeGuid(13);
  peer_.Script(FILEMGR_CMD_RENAME, {"<cmd id=\"8811\">" + Val("Guid", GuidText(1)) + Val("Result", "0") +
                                    Val("FileDisplayName", "uno.pdf") + "</cmd>"});
  peer_.Script(FILEMGR_CMD_MOVE, {"<cmd id=\"8812\">" + Val("Guid", GuidText(1)) + Val("ParentGuid", GuidText(10)) +
                                  Val("Result", "0") + "</cmd>"});
  // Two replies come back for one delete request, yet the owner's list below holds a single
  // DeleteFile line. If both were passed on, the exact count of ten would fail.
  peer_.Script(FILEMGR_CMD_DELETEFILE, {"<cmd id=\"8805\">" + Val("Guid", GuidText(2)) + Val("Result", "0") +
                                        "</cmd>", "<cmd id=\"8806\">" + Val("Guid", GuidText(2)) + "</cmd>"});
  peer_.Script(FILEMGR_CMD_DELETEDIR, {"<cmd id=\"8810\">" + Val("Guid", GuidText(12)) + "</cmd>"});
  // The only edit without a scripted answer, so the owner hears nothing of folder 13. Sending the
  // request alone must not report the folder as added.
  EXPECT_EQ(S_OK, files_->AddDir(&fresh, &folder, L"New folder"));
  EXPECT_EQ(S_OK, files_->RenameFile(&one, L"uno.pdf"));
  EXPECT_EQ(S_OK, files_->MoveFile(&one, &folder));
  const GUID two = MakeGuid(2);
  const GUID twelve = MakeGuid(12);
  EXPECT_EQ(S_OK, files_->DeleteFile(&two));
  EXPECT_EQ(S_OK, files_->DeleteDir(&twelve));
  // Six earlier lines plus one each for the rename, the move, the file deletion and the folder
  // deletion.
  ASSERT_TRUE(Pump([&] { return owner_.calls.size() == 10; }));
  EXPECT_EQ(owner_.calls, std::vector<std::string>({"Login user=77 right=2 save=1 result=0", "AddFile one.pdf size=100",
                                                     "AddFile two.png size=200", "AddDir A in 0", "AddDir B in 10",
                                                     "AddDir C in 0", "Rename 1 uno.pdf 0", "Move 1 to 10 0",
                                                     "DeleteFile 2", "DeleteDir 12"}));
  EXPECT_FALSE(owner_.offMain);

  const std::vector<std::string> heard = peer_.Heard();
  // The login, the list query and five edits. The session keeps the order of sending, so the edits
  // can be checked by position.
  ASSERT_EQ(heard.size(), 7u);
  EXPECT_EQ(heard[1], "<cmd id=\"8704\" />");
  // A new folder is sent as a full file record. Fields that AddDir was not given go out as 0 or
  // empty rather than being left out, and CreatorID comes from the login's answer.
  EXPECT_EQ(heard[2], "<cmd id=\"8707\">" + Val("Guid", GuidText(13)) + Val("GuidParent", GuidText(10)) +
                          Val("FileDisplayName", "New folder") + Val("FileName", "") + Val("FileExName", "") +
                          Val("FileSize", "0") + Val("CreatorID", "77") + Val("FileType", "0") +
                          Val("FileWidth", "0") + Val("FileHeight", "0") + Val("SubFileCount", "0") +
                          Val("CheckCode", "0") + Val("FileUrl", "") + Val("ServerAppID", std::to_string(kListAppId)) +
                          Val("ServerAddrLink", "") + "</cmd>");
  EXPECT_EQ(heard[3], "<cmd id=\"8711\">" + Val("Guid", GuidText(1)) + Val("FileDisplayName", "uno.pdf") + "</cmd>");
  EXPECT_EQ(heard[4], "<cmd id=\"8712\">" + Val("Guid", GuidText(1)) + Val("ParentGuid", GuidText(10)) + "</cmd>");
  EXPECT_EQ(heard[5], "<cmd id=\"8705\">" + Val("Guid", GuidText(2)) + "</cmd>");
  EXPECT_EQ(heard[6], "<cmd id=\"8709\">" + Val("Guid", GuidText(12)) + "</cmd>");

  // The login's passwords never reach the log.
  EXPECT_TRUE(log_.Contains(Val("UserPassword", "***") + Val("RoomPassword", "***")));
  EXPECT_FALSE(log_.Contains("user-secret"));
  EXPECT_FALSE(log_.Contains("room-secret"));

  // Logging out says goodbye and closes the session.
  EXPECT_EQ(S_OK, files_->Logout());
  ASSERT_TRUE(Heard(8));
  EXPECT_EQ(peer_.Last(), "<cmd id=\"8701\" />");
  // The peer notices the close only when its side of the session times out.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return peer_.Closed() == 1; }, std::chrono::seconds(30)));
  // Once logged out there is no session, so a query is refused on the spot and not held back for
  // the next login.
  EXPECT_EQ(E_FAIL, files_->QueryFileList());
}

TEST_F(FileManagerLoopbackTest, LoginStateAndArgumentsAreChecked) {
  EXPECT_EQ(E_UNEXPECTED, LoginOnly());  // before Initialize
  EXPECT_EQ(E_POINTER, files_->Initialize(nullptr, "a", "b"));
  // An empty staging folder is refused just as a missing session manager is, with a different
  // code.
  EXPECT_EQ(E_FAIL, files_->Initialize(static_cast<ISessionManager2*>(sm_), "", "b"));
  ASSERT_EQ(S_OK, Init());
  // One line only: the two refused Initialize calls above must not have reached the transfer
  // component.
  EXPECT_EQ(fileMP_.Calls(), std::vector<std::string>({"Initialize 1"}));
  EXPECT_EQ(E_POINTER, files_->Login(kListAppId, nullptr, "r", 0, 0, 0, "u", L"n", nullptr, nullptr, &owner_));
  // Without a session nothing is sent.
  const GUID g = MakeGuid(1);
  EXPECT_EQ(E_FAIL, files_->QueryFileList());
  EXPECT_EQ(E_FAIL, files_->RenameFile(&g, L"x"));
  // File ids start at 1, so 0 is free to mean that no upload was started.
  EXPECT_EQ(0u, files_->StartSendFile(&g, L"/tmp", nullptr, nullptr));

  peer_.Script(FILEMGR_CMD_LOGIN, {kLoginOk});
  ASSERT_EQ(S_OK, LoginOnly(nullptr, nullptr));
  EXPECT_EQ(S_OK, LoginOnly());  // a second login while one runs changes nothing
  ASSERT_TRUE(Pump([&] { return !owner_.calls.empty(); }));
  // The second login returned S_OK yet opened no session of its own. The single heard command
  // below shows that its passwords were not sent either.
  EXPECT_EQ(peer_.Sessions(), 1);
  ASSERT_EQ(peer_.Heard().size(), 1u);
  // Absent passwords are absent children.
  EXPECT_EQ(peer_.Heard()[0].find("Password"), std::string::npos);
}

TEST_F(FileManagerLoopbackTest, ARefusedLoginGivesTheMappedCodeAndClosesTheSession) {
  // The refusal 8449 is 0x2101, one of the codes that map to 10. Its answer has no user, right or
  // save child, and the owner is then told 0 for each.
  LogIn("<cmd id=\"8800\">" + Val("Result", "8449") + "</cmd>");  // 0x2101
  EXPECT_EQ(owner_.calls, std::vector<std::string>({"Login user=0 right=0 save=0 result=10"}));
  // The peer notices the close only when its side of the session times out.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return peer_.Closed() == 1; }, std::chrono::seconds(30)));
  EXPECT_EQ(E_FAIL, files_->QueryFileList());
}

TEST_F(FileManagerLoopbackTest, ASessionThatCannotBeMadeIsReportedAsTwo) {
  ASSERT_EQ(S_OK, Init());
  // Nothing listens on the discard port of the loopback address.
  ASSERT_EQ(S_OK, files_->Login(kListAppId, "TCP:127.0.0.1:9;", "room-node", 8, 1234, 1, "user-node", L"Ann",
                                nullptr, nullptr, &owner_));
  // Six times the usual bound, since how long a failing connect takes is up to the network layer.
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return !owner_.calls.empty(); }, 60000));
  // The code 2 comes from the client itself: no server was reached that could have sent a result
  // to map.
  EXPECT_EQ(owner_.calls, std::vector<std::string>({"Login user=0 right=0 save=0 result=2"}));
  EXPECT_EQ(E_FAIL, files_->QueryFileList());
  // A new login may start at once.
  peer_.Script(FILEMGR_CMD_LOGIN, {kLoginOk});
  ASSERT_EQ(S_OK, LoginOnly());
  // Two lines, the failure and then the success, show that the failed attempt left nothing behind
  // that blocks the next login.
  ASSERT_TRUE(Pump([&] { return owner_.calls.size() == 2; }));
  EXPECT_EQ(owner_.calls[1], "Login user=77 right=2 save=1 result=0");
}

// Our session layer with one twist: CreateSession hands back the id only
// once an event of the new session has been read (or a short bound has
// passed), as happens when the connect on loopback completes and the main
// thread reads "created" while the login's thread is still in CreateSession.
class EarlyReadSessions : public testing_support::InertSessionManager {
 public:
  // Takes the real session manager without owning it and forwards the calls used by the login.
  // Only CreateSession and GetSessionEvent add behaviour, and they meet in read_.
  explicit EarlyReadSessions(ISessionManager2* real) : real_(real) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_ISessionManager2) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<ISessionManager2*>(this);
    return S_OK;
  }
  uint16_t CreateSession(const char* link, uint16_t type, uint16_t appId, const WBASE_NOTIFY* notify) override {
    // The real session exists and can post events from here on, before the caller has its id. The
    // wait below keeps the caller in that gap until the main thread has read one.
    const uint16_t id = real_->CreateSession(link, type, appId, notify);
    // A reader that waits for the creation lets this bound pass.
    testing_support::WaitUntil([&] { return read_.load(); }, std::chrono::milliseconds(300));
    return id;
  }
  SESSION_EVENT2* GetSessionEvent(uint16_t id) override {
    SESSION_EVENT2* event = real_->GetSessionEvent(id);
    // Set only when there was an event to hand out. It is never cleared, because just the first
    // read has to overtake CreateSession's return.
    if (event != nullptr) read_ = true;
    return event;
  }
  HRESULT ReleaseSessionEvent(uint16_t id, SESSION_EVENT2* event) override {
    return real_->ReleaseSessionEvent(id, event);
  }
  HRESULT SendData(uint16_t id, const uint8_t* data, uint32_t len) override { return real_->SendData(id, data, len); }
  HRESULT GetSessionInfo(uint16_t id, SESSION_INFO* info) override { return real_->GetSessionInfo(id, info); }
  HRESULT SetSessionParam(uint16_t id, uint64_t p1, uint64_t p2) override {
    return real_->SetSessionParam(id, p1, p2);
  }
  HRESULT CloseSession(uint16_t id) override { return real_->CloseSession(id); }

 private:
  ISessionManager2* real_;
  // Written by the thread that reads events and polled by the one inside CreateSession, hence
  // atomic.
  std::atomic<bool> read_{false};
};

TEST_F(FileManagerLoopbackTest, ALoginOnAnotherThreadWhoseCreatedIsReadEarlyStillLogsIn) {
  EarlyReadSessions sessions(static_cast<ISessionManager2*>(sm_));
  // The component holds the session layer until it goes: it goes first.
  struct ReleaseFirst {
    std::function<void()> run;
    // The guard is declared after sessions and so is destroyed before it, also when a failed
    // ASSERT leaves the test early. Without it TearDown would release the component after sessions
    // had gone from the stack.
    ~ReleaseFirst() { run(); }
  } releaseFirst{[this] { ReleaseFiles(); }};
  ASSERT_EQ(S_OK, files_->Initialize(&sessions, send_.c_str(), recv_.c_str()));
  peer_.Script(FILEMGR_CMD_LOGIN, {kLoginOk});
  std::atomic<bool> returned{false};
  HRESULT hr = E_FAIL;
  // The login runs on its own thread so that CreateSession can wait there while the main thread
  // keeps the loop going and reads the event.
  std::thread login([&] {
    hr = LoginOnly();
    returned = true;
  });
  // The main loop runs meanwhile, as it does in the application.
  const bool answered = Pump([&] { return returned.load() && !owner_.calls.empty(); });
  // Joined before the ASSERT on the outcome: leaving the test with a joinable std::thread would
  // end the process. The join also makes hr, a plain variable written by that thread, fit to read.
  login.join();
  EXPECT_EQ(hr, S_OK);
  ASSERT_TRUE(answered);
  // "created" led to the login command, and its answer reached the owner.
  ASSERT_EQ(peer_.HeardCount(), 1u);
  // rfind with position 0 can only match at the start, so this checks the beginning of the
  // command.
  EXPECT_EQ(peer_.Heard()[0].rfind("<cmd id=\"8700\"", 0), 0u);
  EXPECT_EQ(owner_.calls, std::vector<std::string>({"Login user=77 right=2 save=1 result=0"}));
  EXPECT_FALSE(owner_.offMain);
}

TEST_F(FileManagerLoopbackTest, ServerResultsMapToLocalCodes) {
  // The codes that give 10 have gaps: 0x2104 and 0x2107 do, while 0x2105 between them gives 1. The
  // mapping therefore cannot be a simple range test, and values without an entry, such as 0xFFFF,
  // fall to 1.
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {0, 0},       {0x1003, 9},  {0x1005, 11}, {0x1007, 8},  {0x2001, 13}, {0x2005, 9},  {0x2006, 7},
      {0x2101, 10}, {0x2102, 10}, {0x2103, 10}, {0x2104, 10}, {0x2107, 10}, {0x2108, 10}, {0x210A, 10},
      {0x210B, 10}, {0x210C, 10}, {0x211D, 10}, {0x2105, 1},  {0x200A, 1},  {0xFFFF, 1},  {0x1004, 1}};
  for (const auto& [result, code] : cases) EXPECT_EQ(FileManagerResultToState(result), code) << std::hex << result;
}

TEST(FileIdCounterTest, IdsWrapWithinSixteenBitsSkippingZeroAndIdsInUse) {
  FileIdCounter ids;
  // Take asks this predicate whether a candidate id is in use, so the counter itself keeps no list
  // of live ids.
  const auto none = [](uint32_t) { return false; };
  EXPECT_EQ(ids.Take(none), 1u);
  EXPECT_EQ(ids.Take(none), 2u);
  // Up to the last 16-bit id, then round to 1 again, never 0 nor 0x10000.
  for (uint32_t i = 3; i < 0xFFFF; ++i) ids.Take(none);
  // The loop before this took the 65532 ids from 3 to 0xFFFE, which leaves the last 16-bit id as
  // the next one.
  EXPECT_EQ(ids.Take(none), 0xFFFFu);
  EXPECT_EQ(ids.Take(none), 1u);
  // Ids still in use are passed over.
  const auto oneToThree = [](uint32_t id) { return id >= 2 && id <= 4; };
  // The last id given was 1 and the predicate claims 2, 3 and 4, so the next free one is 5.
  EXPECT_EQ(ids.Take(oneToThree), 5u);
  // With every id in use there is none.
  EXPECT_EQ(ids.Take([](uint32_t) { return true; }), 0u);
  // The next id is 1 again, wherever the counter stood.
  ids.Reset();
  EXPECT_EQ(ids.Take(none), 1u);
}

TEST_F(FileManagerLoopbackTest, ASavedUploadGoesThroughTheTransferAndIntoTheList) {
  LogIn();
  // Two dots in the name: only the last part is the extension, sent in capitals as JPEG, and
  // "Holiday.Photo" stays as the file name.
  const std::string path = home_.path() + "Holiday.Photo.jpeg";
  WriteJpeg(path, 40, 30);
  const uint32_t size = static_cast<uint32_t>(testing_support::ReadFile(path).size());
  FileListItem record{};
  record.guidFile = MakeGuid(5);
  record.guidParent = MakeGuid(10);
  std::wcscpy(record.strFileDisplayName, L"Holiday");
  const WBASE_NOTIFY target = requester_.Target();
  ASSERT_EQ(1u, files_->StartSendFile2(&record, Wide(path).c_str(), nullptr, &target));
  ASSERT_TRUE(Heard(2));
  EXPECT_EQ(peer_.Last(), "<cmd id=\"8702\">" + Val("Guid", GuidText(5)) + Val("ExtName", "JPEG") +
                              Val("FileSize", std::to_string(size)) + Val("SaveInServer", "1") +
                              Val("NeedConvert", "0") + Val("ConvertDPIQuality", "0") + "</cmd>");
  // A page asked for before the transfer exists waits for it.
  EXPECT_EQ(E_FAIL, files_->TransferSubFile(1, 2, 0, 1));

  // The accepted answer's check code, app id and link are handed on to the transfer and are also
  // what GetFileServerInfo gives back.
  peer_.Push("<cmd id=\"8802\">" + Val("Guid", GuidText(5)) + Val("Result", "0") + Val("CheckCode", "99") +
             Val("SrvAppID", "21") + Val("SrvAddrLink", "TCP:10.0.0.9:7000;") + "</cmd>");
  ASSERT_TRUE(Pump([&] { return requester_.Count() == 1; }));
  EXPECT_EQ(requester_.Events()[0], "77 0x1010 file=1 hi=0");
  uint32_t check = 0;
  uint16_t app = 0;
  char link[64] = {};
  ASSERT_EQ(S_OK, files_->GetFileServerInfo(1, &check, &app, link, sizeof(link)));
  EXPECT_EQ(check, 99u);
  EXPECT_EQ(app, 21);
  EXPECT_STREQ(link, "TCP:10.0.0.9:7000;");
  // The page request made earlier under file id 1 returned E_FAIL but was remembered. It follows
  // the Send line and now carries the transfer's id 65537.
  EXPECT_EQ(fileMP_.Calls(), std::vector<std::string>({"Initialize 1",
                                                        "Send 05 user=77 check=99 app=21 link=TCP:10.0.0.9:7000; "
                                                        "flag=0 path=" + path + " name= staging=" + send_ +
                                                            " -> 65537",
                                                        "TransferSubFile 65537 2 0 1"}));

  // Progress passes through; the finished transfer is registered in the
  // list with the transfer's URL, sub-file count and total.
  fileMP_.Fire(FILEMP_EVENT_PROGRESS, 0x10001, 0);
  ASSERT_TRUE(Pump([&] { return requester_.Count() == 2; }));
  EXPECT_EQ(requester_.Events()[1], "77 0x1005 file=1 hi=0");
  fileMP_.Fire(FILEMP_EVENT_FINISHED, 0x10001, 0);
  ASSERT_TRUE(Heard(3));
  // The entry gathers values from several places: 40 by 30 from the JPEG on disk, the size, count
  // and URL from the transfer, the check code and link from the server's acceptance, and the
  // parent and display name from the caller's record.
  EXPECT_EQ(peer_.Last(), "<cmd id=\"8703\">" + Val("Guid", GuidText(5)) + Val("GuidParent", GuidText(10)) +
                              Val("FileDisplayName", "Holiday") + Val("FileName", "Holiday.Photo") +
                              Val("FileExName", "JPEG") + Val("FileSize", "123456") + Val("CreatorID", "77") +
                              Val("FileType", "0") + Val("FileWidth", "40") + Val("FileHeight", "30") +
                              Val("SubFileCount", "3") + Val("CheckCode", "99") +
                              Val("FileUrl", "http://files/holiday") + Val("ServerAppID", "21") +
                              Val("ServerAddrLink", "TCP:10.0.0.9:7000;") + "</cmd>");
  EXPECT_EQ(requester_.Count(), 2u);  // not finished until the list took it
  peer_.Push("<cmd id=\"8803\">" + Val("Guid", GuidText(5)) + Val("Result", "0") + "</cmd>");
  ASSERT_TRUE(Pump([&] { return requester_.Count() == 3; }));
  EXPECT_EQ(requester_.Events()[2], "77 0x1002 file=1 hi=0");
  EXPECT_EQ(files_->GetFileState(1), 0u);
  uint32_t total = 0;
  EXPECT_EQ(S_OK, files_->GetFileProgress(1, &total, nullptr));
  EXPECT_EQ(total, 123456u);
}

TEST_F(FileManagerLoopbackTest, UploadAnswersOtherThanAcceptanceAreReported) {
  LogIn();
  // The content is ten bytes long, which is the FileSize expected in each request at the end.
  const std::string path = home_.path() + "notes.txt";
  ASSERT_TRUE(testing_support::WriteFile(path, "some notes"));
  struct Case {
    uint32_t result;
    std::vector<std::string> events;
    uint32_t state;
  };
  const std::vector<Case> cases = {
      {0x2008, {"0x1010 hi=0", "0x1002 hi=0"}, 0},  // already on the server: no transfer
      {0x200A, {"0x1001 hi=4"}, 1},
      {0x2114, {"0x1001 hi=2"}, 1},
      {0x2009, {"0x1001 hi=3"}, 1},
      {0x2006, {"0x1001 hi=0"}, 7},
  };
  // Each case uses a GUID of its own, from 20 upwards, so that a pushed answer can only match the
  // upload just started.
  uint8_t n = 20;
  for (const Case& c : cases) {
    Requester requester;
    const WBASE_NOTIFY target = requester.Target();
    const GUID g = MakeGuid(n);
    const uint32_t id = files_->StartSendFile(&g, Wide(path).c_str(), nullptr, &target);
    ASSERT_NE(id, 0u);
    peer_.Push("<cmd id=\"8802\">" + Val("Guid", GuidText(n)) + Val("Result", std::to_string(c.result)) + "</cmd>");
    ASSERT_TRUE(Pump([&] { return requester.Count() == c.events.size(); })) << std::hex << c.result;
    std::vector<std::string> expected;
    for (const std::string& e : c.events) {
      // The first six characters are the event number and the rest is the extra value; the file id
      // goes between them. With id 1, "0x1010 hi=0" becomes "77 0x1010 file=1 hi=0".
      expected.push_back("77 " + e.substr(0, 6) + " file=" + std::to_string(id) + e.substr(6));
    }
    EXPECT_EQ(requester.Events(), expected) << std::hex << c.result;
    EXPECT_EQ(files_->GetFileState(id), c.state) << std::hex << c.result;
    // Ends the item before its requester, a local of this loop, goes out of scope.
    EXPECT_EQ(S_OK, files_->StopFile(id));
    ++n;
  }
  // No transfer was started for any of them.
  EXPECT_EQ(fileMP_.Calls(), std::vector<std::string>({"Initialize 1"}));
  // Each upload asked once, in order, after the login. The peer answered
  // without waiting for the request, so the last ones may still be on their
  // way: wait for all of them.
  ASSERT_TRUE(Heard(1 + cases.size()));
  const std::vector<std::string> heard = peer_.Heard();
  ASSERT_EQ(heard.size(), 1 + cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    // Position 0 makes this a prefix check, so the two conversion fields that follow are left to
    // other tests. Entry 0 is the login, hence the offset of one.
    EXPECT_EQ(heard[1 + i].find("<cmd id=\"8702\">" + Val("Guid", GuidText(static_cast<uint8_t>(20 + i))) +
                                Val("ExtName", "TXT") + Val("FileSize", "10") + Val("SaveInServer", "0")),
              0u)
        << heard[1 + i];
  }
}

TEST_F(FileManagerLoopbackTest, FolderUploadsAreDescribedByTheirMainFile) {
  LogIn();
  const std::string folder = home_.path() + "Deck";
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "empty.bin", ""));
  std::filesystem::create_directories(folder + "/pages");
  ASSERT_TRUE(testing_support::WriteFile(folder + "/Main.Pdf", "0123456789abcdef"));
  const GUID g = MakeGuid(30);
  const WBASE_NOTIFY target = requester_.Target();
  // This and the next four calls are refused before an id is taken or a command sent. The accepted
  // upload after them still gets id 1, and the peer has heard only two commands by then.
  EXPECT_EQ(0u, files_->StartSendFile(&g, Wide(folder).c_str(), nullptr, &target));  // no main file
  EXPECT_EQ(0u, files_->StartSendFile(&g, Wide(folder).c_str(), L"pages", &target));  // main is a folder
  EXPECT_EQ(0u, files_->StartSendFile(&g, Wide(home_.path() + "empty.bin").c_str(), nullptr, &target));
  EXPECT_EQ(0u, files_->StartSendFile(&g, Wide(home_.path() + "missing").c_str(), nullptr, &target));
  EXPECT_EQ(0u, files_->StartSendFile(nullptr, Wide(folder).c_str(), L"Main.Pdf", &target));
  // The trailing slash is accepted and passed on unchanged. Size and extension come from the main
  // file: 16 bytes and PDF.
  ASSERT_EQ(1u, files_->StartSendFile(&g, Wide(folder + "/").c_str(), L"Main.Pdf", &target));
  ASSERT_TRUE(Heard(2));
  EXPECT_EQ(peer_.Last(), "<cmd id=\"8702\">" + Val("Guid", GuidText(30)) + Val("ExtName", "PDF") +
                              Val("FileSize", "16") + Val("SaveInServer", "0") + Val("NeedConvert", "0") +
                              Val("ConvertDPIQuality", "0") + "</cmd>");
  // The transfer gets the folder and its main file.
  peer_.Push("<cmd id=\"8802\">" + Val("Guid", GuidText(30)) + Val("Result", "0") + Val("CheckCode", "5") + "</cmd>");
  ASSERT_TRUE(Pump([&] { return fileMP_.Calls().size() == 2; }));
  EXPECT_NE(fileMP_.Calls()[1].find("path=" + folder + "/ name=Main.Pdf"), std::string::npos) << fileMP_.Calls()[1];
  // Finished, not saved: the item is done at once.
  fileMP_.Fire(FILEMP_EVENT_FINISHED, 0x10001, 0);
  // No registration goes out for an upload that is not saved, so the finished event comes straight
  // from the transfer's own, without waiting for the list.
  ASSERT_TRUE(Pump([&] { return requester_.Count() == 2; }));
  EXPECT_EQ(requester_.Events()[1], "77 0x1002 file=1 hi=0");
}

TEST_F(FileManagerLoopbackTest, ADownloadIsAskedForStartedAndRetriedFromTheStart) {
  LogIn();
  const GUID g = MakeGuid(40);
  const WBASE_NOTIFY target = requester_.Target();
  const std::wstring folder = Wide(home_.path() + "down");
  // A download without a target is refused with E_POINTER cast to the id type, not with 0 as the
  // refused uploads are.
  EXPECT_EQ(static_cast<uint32_t>(E_POINTER),
            files_->StartRecvFile(&g, 7, 21, "TCP:10.0.0.9:7000;", folder.c_str(), L"a.pdf", 1, nullptr));
  peer_.Script(FILEMGR_CMD_RECVFILE, {"<cmd id=\"8813\">" + Val("Guid", GuidText(40)) + Val("Result", "0") +
                                      Val("CheckCode", "8") + Val("SrvAppID", "22") +
                                      Val("SrvAddrLink", "TCP:10.0.0.8:7001;") + "</cmd>"});
  ASSERT_EQ(1u, files_->StartRecvFile(&g, 7, 21, "TCP:10.0.0.9:7000;", folder.c_str(), L"a.pdf", 1, &target));
  ASSERT_TRUE(Heard(2));
  EXPECT_EQ(peer_.Last(), "<cmd id=\"8713\">" + Val("Guid", GuidText(40)) + Val("CheckCode", "7") +
                              Val("SrvAppID", "21") + Val("SrvAddrLink", "TCP:10.0.0.9:7000;") + "</cmd>");
  ASSERT_TRUE(Pump([&] { return fileMP_.Calls().size() == 2; }));
  // The transfer gets the check code, app id and link from the server's answer (8, 22, port 7001),
  // not those the caller passed in. GUID 40 shows as 28, and the staging folder is the one for
  // receiving.
  EXPECT_EQ(fileMP_.Calls()[1], "Recv 28 user=77 check=8 app=22 link=TCP:10.0.0.8:7001; flag=1 path=" +
                                    home_.path() + "down name=a.pdf staging=" + recv_ + " -> 65537");

  // The transfer lost its session: the failure reaches the requester, and a
  // retry asks the server again with what it answered last.
  fileMP_.errorCode = 3;
  fileMP_.Fire(FILEMP_EVENT_FAILED, 0x10001, 0);
  ASSERT_TRUE(Pump([&] { return requester_.Count() == 1; }));
  EXPECT_EQ(requester_.Events()[0], "77 0x1001 file=1 hi=0");
  // The state is the transfer's own error code, 3, passed on unchanged.
  EXPECT_EQ(files_->GetFileState(1), 3u);
  ASSERT_EQ(S_OK, files_->RetryFile(1));
  ASSERT_TRUE(Heard(3));
  EXPECT_EQ(peer_.Last(), "<cmd id=\"8713\">" + Val("Guid", GuidText(40)) + Val("CheckCode", "8") +
                              Val("SrvAppID", "22") + Val("SrvAddrLink", "TCP:10.0.0.8:7001;") + "</cmd>");
  // The retry adds two calls, a stop of the old transfer and a new receive, to the two already
  // recorded.
  ASSERT_TRUE(Pump([&] { return fileMP_.Calls().size() == 4; }));
  EXPECT_EQ(fileMP_.Calls()[2], "StopFile 65537");  // the failed transfer goes
  EXPECT_EQ(fileMP_.Calls()[3].substr(0, 8), "Recv 28 ");
  // An event of the old transfer names no item any more.
  fileMP_.errorCode = 0;
  fileMP_.Fire(FILEMP_EVENT_FINISHED, 0x10001, 0);
  fileMP_.Fire(FILEMP_EVENT_FINISHED, 0x10002, 0);
  // Two events were fired but only one may arrive. The old transfer's comes first and is dropped;
  // the new one, 65538, is reported under file id 1, which the item keeps across the retry.
  ASSERT_TRUE(Pump([&] { return requester_.Count() == 2; }));
  EXPECT_EQ(requester_.Events()[1], "77 0x1002 file=1 hi=0");

  // Any other failure restarts the transfer where it stopped.
  fileMP_.errorCode = 6;
  ASSERT_EQ(S_OK, files_->RetryFile(1));
  // With code 6 the same transfer is restarted under its id, so no new receive is made and the
  // server is not asked.
  EXPECT_EQ(fileMP_.Calls().back(), "RestartFile 65538");
}

TEST_F(FileManagerLoopbackTest, ADownloadRequestLeftUnansweredFailsAtTheStallTime) {
  void* out = nullptr;
  ASSERT_EQ(S_OK, factory_.QueryInterface(IID_IConfigCenter, &out));
  auto* config = static_cast<IConfigCenter*>(out);
  // Set before LogIn, which is where the component is initialised, so the short limit is in place
  // for the request below.
  config->Set(kFileStallTimeoutKey, "300");
  config->Release();
  LogIn();
  const GUID g = MakeGuid(41);
  const WBASE_NOTIFY target = requester_.Target();
  const std::wstring folder = Wide(home_.path() + "down");
  // The list server takes the request and never answers it.
  ASSERT_EQ(1u, files_->StartRecvFile(&g, 7, 21, "TCP:10.0.0.9:7000;", folder.c_str(), L"a.pdf", 1, &target));
  ASSERT_TRUE(Heard(2));
  ASSERT_TRUE(Pump([&] { return requester_.Count() == 1; }));
  EXPECT_EQ(requester_.Events()[0], "77 0x1001 file=1 hi=0");
  // The same state as a transfer that lost its session, so a retry goes back to the server. The
  // detail code is what tells a timeout apart.
  EXPECT_EQ(files_->GetFileState(1), 3u);
  EXPECT_EQ(files_->GetFileErrorDetail(1), static_cast<uint32_t>(ETIMEDOUT));
  EXPECT_EQ(fileMP_.Calls().size(), 1u);  // no transfer was started
  // A retry asks again.
  ASSERT_EQ(S_OK, files_->RetryFile(1));
  ASSERT_TRUE(Heard(3));
  // The retry clears the old detail, so a caller does not read a past timeout as belonging to the
  // new attempt.
  EXPECT_EQ(files_->GetFileErrorDetail(1), 0u);
}

TEST_F(FileManagerLoopbackTest, ADownloadOfAListedFileTellsTheTransferItsListedSize) {
  LogIn();
  peer_.Script(FILEMGR_CMD_QUERYLIST, {"<cmd id=\"8804\"><File>" + Val("Guid", GuidText(42)) +
                                      Val("FileDisplayName", "small.gz") + Val("FileSize", "0") + "</File></cmd>",
                                      "<cmd id=\"8808\"></cmd>"});
  ASSERT_EQ(S_OK, files_->QueryFileList());
  // The login line and one file. The second reply holds no folder and so adds no line.
  ASSERT_TRUE(Pump([&] { return owner_.calls.size() == 2; }));
  const GUID listed = MakeGuid(42);
  const GUID unlisted = MakeGuid(43);
  const WBASE_NOTIFY target = requester_.Target();
  const std::wstring folder = Wide(home_.path() + "down");
  for (const GUID* g : {&listed, &unlisted}) {
    const int n = g == &listed ? 42 : 43;
    peer_.Script(FILEMGR_CMD_RECVFILE, {"<cmd id=\"8813\">" + Val("Guid", GuidText(n)) + Val("Result", "0") +
                                        Val("CheckCode", "8") + Val("SrvAppID", "22") +
                                        Val("SrvAddrLink", "TCP:10.0.0.8:7001;") + "</cmd>"});
    // An empty name and no skipping, where the other download tests pass "a.pdf" and 1.
    ASSERT_NE(0u, files_->StartRecvFile(g, 7, 21, "TCP:10.0.0.9:7000;", folder.c_str(), L"", 0, &target));
    // One answer at a time: the next script replaces this one.
    const size_t calls = g == &listed ? 3 : 4;
    // The listed file brings the total to three, with its receive and its size. The unlisted one
    // must add only its receive, making four.
    ASSERT_TRUE(Pump([&] { return fileMP_.Calls().size() == calls; }));
  }
  const std::vector<std::string> calls = fileMP_.Calls();
  EXPECT_EQ(calls[1].substr(0, 8), "Recv 2a ");
  // Listed as 0 bytes: the transfer is told so; the file the list does not
  // hold is left to the general bound.
  EXPECT_EQ(calls[2], "SetListedSize 65537 0");
  EXPECT_EQ(calls[3].substr(0, 8), "Recv 2b ");
}

TEST_F(FileManagerLoopbackTest, ConvertedUploadsQueueReportsAndRegisterTheConvertedFile) {
  LogIn();
  const std::string path = home_.path() + "slides.pptx";
  ASSERT_TRUE(testing_support::WriteFile(path, "pptx bytes"));
  const GUID g = MakeGuid(50);
  const GUID parent = MakeGuid(10);
  const WBASE_NOTIFY target = requester_.Target();
  const std::wstring wpath = Wide(path);
  // 1001 is just over the highest quality and is refused, while 1000 is accepted below. An empty
  // format and a missing display name are refused as well.
  EXPECT_EQ(0u, files_->StartSendFile3(&g, &parent, wpath.c_str(), L"Slides", 1, "pdf", 1001, &target));
  EXPECT_EQ(0u, files_->StartSendFile3(&g, &parent, wpath.c_str(), L"Slides", 1, "", 300, &target));
  EXPECT_EQ(0u, files_->StartSendFile3(&g, &parent, wpath.c_str(), nullptr, 1, "pdf", 300, &target));
  ASSERT_EQ(1u, files_->StartSendFile3(&g, &parent, wpath.c_str(), L"Slides", 1, "pdf", 1000, &target));
  ASSERT_TRUE(Heard(2));  // the refused ones sent nothing
  EXPECT_EQ(peer_.Last(), "<cmd id=\"8702\">" + Val("Guid", GuidText(50)) + Val("ExtName", "PPTX") +
                              Val("FileSize", "10") + Val("SaveInServer", "1") + Val("NeedConvert", "1") +
                              Val("ConvertFormat", "pdf") + Val("ConvertDPIQuality", "1000") + "</cmd>");
  // Two reports are pushed before the test reads either, so the component has to keep both rather
  // than only the latest.
  peer_.Push("<cmd id=\"8815\">" + Val("Guid", GuidText(50)) + Val("ConvertStatus", "1") +
             Val("RemainTime", "9") + "</cmd>");
  peer_.Push("<cmd id=\"8815\">" + Val("Guid", GuidText(50)) + Val("ConvertStatus", "2") + Val("FileWidth", "800") +
             Val("FileHeight", "600") + Val("CheckCode", "31") + Val("FileUrl", "TCP:10.0.0.7:7002;") +
             Val("ServerAddrLink", "TCP:elsewhere:1;") + "</cmd>");
  ASSERT_TRUE(Pump([&] { return requester_.Count() == 2; }));
  // Both reports raise the same event, so the event says only that a report is waiting. What it
  // holds has to be fetched with GetConvertState.
  EXPECT_EQ(requester_.Events(), std::vector<std::string>({"77 0x1011 file=1 hi=1", "77 0x1011 file=1 hi=1"}));
  ASSERT_TRUE(Heard(3));
  // The converted size, 800 by 600, and the check code come from the last report. Its FileUrl
  // holds a link, which is registered as ServerAddrLink, and the report's own ServerAddrLink is
  // ignored. FileSize is still the ten bytes of the source file.
  EXPECT_EQ(peer_.Last(), "<cmd id=\"8703\">" + Val("Guid", GuidText(50)) + Val("GuidParent", GuidText(10)) +
                              Val("FileDisplayName", "Slides") + Val("FileName", "slides") + Val("FileExName", "PPTX") +
                              Val("FileSize", "10") + Val("CreatorID", "77") + Val("FileType", "0") +
                              Val("FileWidth", "800") + Val("FileHeight", "600") + Val("SubFileCount", "0") +
                              Val("CheckCode", "31") + Val("FileUrl", "") + Val("ServerAppID", "0") +
                              Val("ServerAddrLink", "TCP:10.0.0.7:7002;") + "</cmd>");
  FileConvertState state{};
  // Each call hands out the oldest waiting report and removes it, so the two come in the order
  // sent and the third call finds none.
  ASSERT_EQ(S_OK, files_->GetConvertState(1, &state));
  EXPECT_EQ(state.dwConvertStatus, 1u);
  EXPECT_EQ(state.dwRemainTime, 9u);
  ASSERT_EQ(S_OK, files_->GetConvertState(1, &state));
  EXPECT_EQ(state.dwConvertStatus, 2u);
  EXPECT_EQ(E_FAIL, files_->GetConvertState(1, &state));
  EXPECT_EQ(E_FAIL, files_->GetConvertState(1, nullptr));
  peer_.Push("<cmd id=\"8803\">" + Val("Guid", GuidText(50)) + Val("Result", "0") + "</cmd>");
  ASSERT_TRUE(Pump([&] { return requester_.Count() == 3; }));
  // A converted upload ends with this event and the value 2, not with the 0x1002 that ends an
  // ordinary saved upload.
  EXPECT_EQ(requester_.Events()[2], "77 0x1011 file=1 hi=2");
}

TEST_F(FileManagerLoopbackTest, IdsStartAtOneForEachLoginAndCancelAlwaysTellsTheServer) {
  LogIn();
  const std::string path = home_.path() + "a.txt";
  ASSERT_TRUE(testing_support::WriteFile(path, "a"));
  const GUID g = MakeGuid(60);
  const GUID unknown = MakeGuid(61);
  const WBASE_NOTIFY target = requester_.Target();
  EXPECT_EQ(1u, files_->StartSendFile(&g, Wide(path).c_str(), nullptr, &target));
  // The same GUID may be uploaded twice at once. Each upload gets its own id, and the cancel below
  // has to pick one of them.
  EXPECT_EQ(2u, files_->StartSendFile(&g, Wide(path).c_str(), nullptr, &target));
  EXPECT_EQ(E_FAIL, files_->CancelSendFile(&unknown));
  EXPECT_EQ(S_OK, files_->CancelSendFile(&g));  // the first upload with the GUID goes
  // The login, two upload requests and two cancels. The cancel of the unknown GUID is sent too,
  // although the call returned E_FAIL.
  ASSERT_TRUE(Heard(5));
  const std::vector<std::string> heard = peer_.Heard();
  EXPECT_EQ(heard[3], "<cmd id=\"8716\">" + Val("Guid", GuidText(61)) + "</cmd>");
  EXPECT_EQ(heard[4], "<cmd id=\"8716\">" + Val("Guid", GuidText(60)) + "</cmd>");
  // A removed item answers with E_FAIL in the state's type, while the second upload with the same
  // GUID is untouched and still reads 0.
  EXPECT_EQ(static_cast<uint32_t>(E_FAIL), files_->GetFileState(1));
  EXPECT_EQ(0u, files_->GetFileState(2));
  // Saving in the list needs the server's leave.
  FileListItem record{};
  record.guidFile = g;
  EXPECT_NE(0u, files_->StartSendFile2(&record, Wide(path).c_str(), nullptr, &target));

  ASSERT_EQ(S_OK, files_->Logout());
  // This answer has no EnableSaveFile child, which counts as not allowed, so the save that worked
  // in the first session is refused below.
  LogIn("<cmd id=\"8800\">" + Val("Result", "0") + Val("UserID", "78") + "</cmd>");
  EXPECT_EQ(0u, files_->StartSendFile2(&record, Wide(path).c_str(), nullptr, &target));
  // The new login started the ids over, and the refused save before this line did not use one up.
  EXPECT_EQ(1u, files_->StartSendFile(&g, Wide(path).c_str(), nullptr, &target));
}

}  // namespace
