/*
 * Carries the servers' data between its forms: little-endian message bytes, XML list entries,
 * files on disk and gzip streams. The Get and Put helpers work on raw bytes and leave bounds to
 * the caller; GuidText and PutText build on them. The functions that create files first make the
 * folders above them through MakeParent, while ConfinedName judges a relative name by its text
 * alone. ReadEntry and AddFileEntry use the same child names, so an entry read from a request can
 * be written out again. Nothing is kept between calls.
 */
#include "fileserver_internal.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

namespace servers::files::fileserver_internal {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The count includes the closing zero: "a.txt" becomes 6, 0, the five letters and 0, and an empty
// text becomes 1, 0, 0. The text must stay below 65,535 bytes for the count to fit.
void PutText(Bytes* b, const std::string& s) {
  Put16(b, static_cast<uint16_t>(s.size() + 1));
  b->insert(b->end(), s.begin(), s.end());
  b->push_back(0);
}

std::string GuidText(const uint8_t* p) {
  char t[48];
  std::snprintf(t, sizeof(t), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", Get32(p), Get16(p + 4),
                Get16(p + 6), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
  return t;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// n counts the closing zero, so n - 1 bytes are taken and cut at an earlier zero. The test for 0
// keeps n - 1 from wrapping to a huge length.
std::string CountedText(const uint8_t* p, uint16_t n) {
  if (n == 0) return std::string();
  std::string s(reinterpret_cast<const char*>(p), n - 1);
  const size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

// Walks the name level by level: "a/../../b" fails at its second level, and "a//b" or a trailing
// slash fails on an empty one.
bool ConfinedName(const std::string& name) {
  if (name.empty() || name.size() > 1040 || name[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string level = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (level.empty() || level == "." || level == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Makes each prefix in turn: "/t/a" gives "", which is skipped, then "/t" and "/t/a". A level that
// already exists is no failure.
bool MakeDirs(const std::string& folder) {
  std::string cur;
  size_t start = 0;
  while (start <= folder.size()) {
    const size_t slash = folder.find('/', start);
    cur = folder.substr(0, slash == std::string::npos ? folder.size() : slash);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

bool MakeParent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || MakeDirs(path.substr(0, slash));
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  if (!MakeParent(path)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write; its
  // own failure counts too, because buffered bytes may be written only then.
  return std::fclose(f) == 0 && ok;
}

std::string ReadWhole(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// lstat does not follow a link, so a link gives -1 like a missing file, while an empty file gives
// 0.
int64_t SizeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

bool InflateFile(const std::string& in, const std::string& out, uint64_t limit) {
  FILE* src = std::fopen(in.c_str(), "rb");
  if (src == nullptr) return false;
  if (!MakeParent(out)) {
    std::fclose(src);
    return false;
  }
  FILE* dst = std::fopen(out.c_str(), "wb");
  if (dst == nullptr) {
    std::fclose(src);
    return false;
  }
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  bool ok = inflateInit2(&zs, 15 + 16) == Z_OK;
  std::vector<unsigned char> ib(32768), ob(32768);
  uint64_t total = 0;
  int r = Z_OK;
  while (ok && r != Z_STREAM_END) {
    zs.avail_in = static_cast<uInt>(std::fread(ib.data(), 1, ib.size(), src));
    // Input that ends before the stream does is a failure, so a cut file is not taken for a whole
    // one.
    if (zs.avail_in == 0) {
      ok = false;
      break;
    }
    zs.next_in = ib.data();
    while (ok && zs.avail_in > 0 && r != Z_STREAM_END) {
      zs.next_out = ob.data();
      zs.avail_out = static_cast<uInt>(ob.size());
      r = inflate(&zs, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END) {
        ok = false;
        break;
      }
      const size_t got = ob.size() - zs.avail_out;
      total += got;
      // The limit is tested before the write, so the output never grows past it; a total equal to
      // the limit still passes.
      if (total > limit || std::fwrite(ob.data(), 1, got, dst) != got) ok = false;
    }
  }
  inflateEnd(&zs);
  std::fclose(src);
  if (std::fclose(dst) != 0) ok = false;
  if (!ok) ::unlink(out.c_str());
  return ok;
}

// next fills a block and tells whether another follows. The block that comes with false is
// compressed too, with Z_FINISH, which writes the gzip trailer.
std::string Deflate(int level, const std::function<bool(std::string*)>& next) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  std::string out, block;
  std::vector<unsigned char> ob(65536);
  bool more = true;
  while (more) {
    block.clear();
    more = next(&block);
    zs.next_in = reinterpret_cast<Bytef*>(block.data());
    zs.avail_in = static_cast<uInt>(block.size());
    const int flush = more ? Z_NO_FLUSH : Z_FINISH;
    do {
      zs.next_out = ob.data();
      zs.avail_out = static_cast<uInt>(ob.size());
      deflate(&zs, flush);
      // A completely filled buffer may mean that more output is pending, so deflate runs again
      // until it leaves room.
      out.append(reinterpret_cast<char*>(ob.data()), ob.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

const char* XmlVal(const TiXmlElement* e, const char* name) {
  const TiXmlElement* child = e->FirstChildElement(name);
  return child != nullptr ? child->Attribute("val") : nullptr;
}

std::string XmlStr(const TiXmlElement* e, const char* name) {
  const char* v = XmlVal(e, name);
  return v != nullptr ? std::string(v) : std::string();
}

int XmlInt(const TiXmlElement* e, const char* name, int fallback) {
  const TiXmlElement* child = e->FirstChildElement(name);
  int v = 0;
  if (child == nullptr || child->QueryIntAttribute("val", &v) != TIXML_SUCCESS) return fallback;
  return v;
}

void AddFileEntry(TiXmlElement* to, const char* name, const FileServer::ListEntry& e) {
  TiXmlElement f(name);
  Cmd::Add(&f, "Guid", e.guid);
  Cmd::Add(&f, "GuidParent", e.parent);
  Cmd::Add(&f, "FileDisplayName", e.displayName);
  Cmd::Add(&f, "FileName", e.fileName);
  Cmd::Add(&f, "FileExName", e.exName);
  Cmd::Add(&f, "FileSize", std::to_string(e.size));
  Cmd::Add(&f, "CreatorID", std::to_string(e.creatorId));
  Cmd::Add(&f, "FileType", std::to_string(e.type));
  Cmd::Add(&f, "FileWidth", std::to_string(e.width));
  Cmd::Add(&f, "FileHeight", std::to_string(e.height));
  Cmd::Add(&f, "SubFileCount", std::to_string(e.subFileCount));
  Cmd::Add(&f, "CheckCode", std::to_string(e.checkCode));
  Cmd::Add(&f, "FileUrl", e.url);
  Cmd::Add(&f, "ServerAppID", std::to_string(e.serverAppId));
  Cmd::Add(&f, "ServerAddrLink", e.addrLink);
  // InsertEndChild stores a copy, so the local element may go out of scope.
  to->InsertEndChild(f);
}

void AddDirEntry(TiXmlElement* to, const FileServer::ListEntry& e) {
  TiXmlElement f("FileDir");
  Cmd::Add(&f, "Guid", e.guid);
  Cmd::Add(&f, "GuidParent", e.parent);
  Cmd::Add(&f, "FileDisplayName", e.displayName);
  Cmd::Add(&f, "CreatorID", std::to_string(e.creatorId));
  Cmd::Add(&f, "FileType", std::to_string(e.type));
  to->InsertEndChild(f);
}

// GUIDs are lower-cased so that two spellings of one GUID compare equal; missing numbers take
// XmlInt's fallback.
FileServer::ListEntry ReadEntry(const TiXmlElement* e) {
  FileServer::ListEntry x;
  x.guid = Lower(XmlStr(e, "Guid"));
  x.parent = Lower(XmlStr(e, "GuidParent"));
  x.displayName = XmlStr(e, "FileDisplayName");
  x.fileName = XmlStr(e, "FileName");
  x.exName = XmlStr(e, "FileExName");
  x.size = static_cast<uint32_t>(XmlInt(e, "FileSize"));
  x.creatorId = static_cast<uint32_t>(XmlInt(e, "CreatorID"));
  x.type = XmlInt(e, "FileType");
  x.width = XmlInt(e, "FileWidth");
  x.height = XmlInt(e, "FileHeight");
  x.subFileCount = XmlInt(e, "SubFileCount");
  x.checkCode = static_cast<uint32_t>(XmlInt(e, "CheckCode"));
  x.url = XmlStr(e, "FileUrl");
  x.serverAppId = XmlInt(e, "ServerAppID");
  x.addrLink = XmlStr(e, "ServerAddrLink");
  return x;
}

}  // namespace servers::files::fileserver_internal
