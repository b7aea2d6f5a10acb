// Feeds arbitrary files to the client configuration as it loads them from
// disk: the product file "config.xml" (TinyXML and its key reader), the
// settings file "configData.xml" (the XML persistence file and every
// section reader) and the password store next to it ("secrets.dat", either
// as raw bytes or as a plain record list the target seals with the key it
// writes to "secrets.key", so that the record reader behind the seal is
// reached). Then the settings are read out, saved (every section writer on
// what was read) and loaded again by a second store, which must find the
// same values.
//
// Input: records of [control][length, 16-bit little-endian][bytes]; the low
// three bits of the control say which file the bytes become: 0 config.xml,
// 1 configData.xml, 2 sealed secrets.dat from plain records, 3 raw
// secrets.dat, 4 raw secrets.key; others are ignored. A later record of the
// same file replaces an earlier one.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "conference/confconfig.h"
#include "conference/confconfigrecords.h"
#include "fuzzsupport.h"

using fuzz_support::Check;

namespace {

// A fixed install key, so that the target can seal what it writes.
const std::string kKey(32, '\x5a');

// The store's sealed form: "KVS1", nonce, tag, AES-256-GCM cipher text with
// the magic as associated data.
std::string Seal(const std::string& plain) {
  static const char kMagic[4] = {'K', 'V', 'S', '1'};
  unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  unsigned char tag[16] = {};
  std::string cipher(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int total = 0;
  Check(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(kKey.data()), nonce) == 1 &&
        EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic), 4) == 1 &&
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1);
  total = len;
  Check(EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + total, &len) == 1);
  total += len;
  Check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1);
  EVP_CIPHER_CTX_free(ctx);
  cipher.resize(static_cast<size_t>(total));
  return std::string(kMagic, 4) + std::string(reinterpret_cast<char*>(nonce), 12) +
         std::string(reinterpret_cast<char*>(tag), 16) + cipher;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fuzz_support::WriteFile(path, bytes.data(), bytes.size());
}

// The values a reload must find again.
struct Snapshot {
  LoginParam login;
  NetworkParam net;
  SysParam sys;
  ClientConfig client;
};

Snapshot Take(CConfConfig& c) {
  Snapshot s;
  c.ReadLoginParam(&s.login);
  c.ReadNetParam(&s.net);
  c.ReadSysParam(&s.sys);
  c.ReadClientConfig(&s.client);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  // Emptied for each input.
  const std::string run = fuzz_support::TempFolder() + "run/";
  std::error_code ec;
  std::filesystem::remove_all(run, ec);
  std::filesystem::create_directories(run, ec);
  const std::string configXml = run + "config.xml";
  // The user data folder when config.xml names none.
  const std::string dataDir = run + "data/";
  std::filesystem::create_directories(dataDir, ec);

  fuzz_support::RecordReader records(data, size, 0);
  fuzz_support::Record record;
  std::string files[5];
  bool present[5] = {};
  while (records.Next(&record)) {
    const unsigned which = record.control & 7;
    if (which > 4) continue;
    files[which].assign(record.bytes.begin(), record.bytes.end());
    present[which] = true;
  }
  if (present[0]) WriteFile(configXml, files[0]);
  // The settings and secrets go where config.xml's folder name puts them;
  // the target learns it the way the store does.
  CConfConfig probe;
  probe.SetConfigFilePath(configXml, dataDir);
  probe.LoadClientConfig();
  std::string userDir;
  probe.GetUserDataDir(userDir);
  // The user data folder stays inside the local data folder, whatever the
  // product file names.
  Check(userDir.compare(0, dataDir.size(), dataDir) == 0);
  Check(std::filesystem::path(userDir).lexically_normal().string().compare(0, dataDir.size(), dataDir) == 0);
  std::filesystem::create_directories(userDir, ec);
  if (present[1]) WriteFile(userDir + "configData.xml", files[1]);
  if (present[2]) {
    WriteFile(userDir + "secrets.key", kKey);
    WriteFile(userDir + "secrets.dat", Seal(files[2]));
  }
  if (present[3]) WriteFile(userDir + "secrets.dat", files[3]);
  if (present[4]) WriteFile(userDir + "secrets.key", files[4]);

  Snapshot first;
  {
    CConfConfig config;
    config.SetConfigFilePath(configXml, dataDir);
    config.LoadConfig();
    first = Take(config);
    VideoParam video;
    for (uint32_t i = 0; i < 4; ++i) config.ReadVideoParam(&video, i);
    CameraParam camera;
    for (uint32_t i = 0; i < 4; ++i) config.ReadCameraParam(&camera, i);
    AVParam av;
    config.ReadAVParam(&av);
    HotKeyDefParam hotKey;
    config.ReadHotKeyDefParam(&hotKey);
    OEMInfo oem;
    config.ReadOEMInfoParam(&oem);
    UserLastConfigInfo last;
    config.ReadUserLastConfigInfo(&last);
    config.SaveConfig();
  }
  {
    CConfConfig again;
    again.SetConfigFilePath(configXml, dataDir);
    again.LoadConfig();
    const Snapshot second = Take(again);
    // What was read and saved is read back the same.
    // A password is restored only when the user asked to save it.
    if (first.login.SavePwd != 0 && second.login.SavePwd != 0) Check(second.login.UserPwd == first.login.UserPwd);
    Check(second.login.ServerAddrList == first.login.ServerAddrList);
    Check(second.login.UserNameList == first.login.UserNameList);
    Check(std::strcmp(second.net.ProxyUserPassword, first.net.ProxyUserPassword) == 0);
  }
  return 0;
}
