/*
 * Packs the regular files and empty folders of a tree into a zip archive with minizip. ZipFolder
 * lists the entries first, sorted by name, then streams each one into a ".part" file beside the
 * target and renames that file once the archive is closed and restricted. The first failing step
 * sets the error text, later steps keep it, and the partial file is removed. PackageArchiveName
 * builds a dated file name and does not touch the disk.
 */
#include "diaglog/logzip.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace diaglog {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 64 * 1024;

struct Entry {
  std::string name;  // relative, "/" separated; folders end with "/"
  fs::path path;
  bool folder = false;
};

// Zip dates are local time without a zone, hence localtime_r. If the file's time cannot be read,
// the current time is used and the entry is still added.
void SetEntryTime(const fs::path& path, zip_fileinfo* info) {
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  std::time_t t = std::time(nullptr);
  if (!error) {
    const auto system = std::chrono::file_clock::to_sys(written);
    t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(system));
  }
  std::tm local{};
  localtime_r(&t, &local);
  info->tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info->tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info->tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info->tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info->tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  // tm_year counts from 1900, so 126 is stored as 2026. The month needs no shift, as both sides
  // count it from 0.
  info->tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
}

// Files and empty folders under folder, links left out, in name order.
bool ListEntries(const fs::path& folder, std::vector<Entry>* entries, std::string* error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) {
    *error = "cannot read " + folder.string() + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      *error = "cannot read " + folder.string() + ": " + ec.message();
      return false;
    }
    // symlink_status does not follow links, so a link has a type of its own and matches neither
    // branch below.
    const fs::file_status status = it->symlink_status(ec);
    const std::string name = fs::relative(it->path(), folder, ec).generic_string();
    if (status.type() == fs::file_type::regular) {
      // A folder with content gets no entry of its own; the "/" separated names of its files
      // already imply it.
      entries->push_back(Entry{name, it->path(), false});
    } else if (status.type() == fs::file_type::directory && fs::is_empty(it->path(), ec)) {
      entries->push_back(Entry{name + "/", it->path(), true});
    }
  }
  std::sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return true;
}

bool AddEntry(zipFile zip, const Entry& entry, std::string* error) {
  zip_fileinfo info{};
  SetEntryTime(entry.path, &info);
  std::FILE* in = nullptr;
  std::error_code ec;
  uintmax_t size = 0;
  if (!entry.folder) {
    in = std::fopen(entry.path.c_str(), "rb");
    if (!in) {
      *error = "cannot read " + entry.path.string() + ": " + std::strerror(errno);
      return false;
    }
    size = fs::file_size(entry.path, ec);
  }
  // 32-bit size fields end at 0xffffffff, so a file of 4294967295 bytes or more needs the zip64
  // form. Folders keep size 0. If file_size fails it returns the largest uintmax_t, which also
  // selects zip64.
  const int large = size >= 0xffffffffu ? 1 : 0;
  if (zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            entry.folder ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, large) != ZIP_OK) {
    if (in) std::fclose(in);
    *error = "cannot add " + entry.name + " to the archive";
    return false;
  }
  bool ok = true;
  if (in) {
    std::vector<char> buffer(kChunk);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
      if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
        *error = "cannot write " + entry.name + " into the archive";
        ok = false;
        break;
      }
    }
    if (ok && std::ferror(in)) {
      *error = "cannot read " + entry.path.string();
      ok = false;
    }
    std::fclose(in);
  }
  // The entry is closed even after a failed write. Testing ok last keeps the earlier, more exact
  // error text.
  if (zipCloseFileInZip(zip) != ZIP_OK && ok) {
    *error = "cannot finish " + entry.name + " in the archive";
    ok = false;
  }
  return ok;
}

}  // namespace

bool ZipFolder(const std::string& folder, const std::string& zipPath, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  std::vector<Entry> entries;
  // Listing comes first, so a folder that cannot be opened fails before a temporary file is made.
  if (!ListEntries(folder, &entries, error)) return false;
  const std::string temp = zipPath + ".part";
  zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
  if (!zip) {
    *error = "cannot create " + temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (const Entry& entry : entries) {
    if (!AddEntry(zip, entry, error)) {
      ok = false;
      break;
    }
  }
  // Closing writes the archive's central directory and releases the handle, so it runs after a
  // failed entry too.
  if (zipClose(zip, nullptr) != ZIP_OK && ok) {
    *error = "cannot finish the archive " + temp;
    ok = false;
  }
  // The archive holds the user's logs: readable by the owner only.
  if (ok && ::chmod(temp.c_str(), 0600) != 0) {
    *error = "cannot restrict " + temp + ": " + std::strerror(errno);
    ok = false;
  }
  // The temporary file lies in the same folder as the target, so the rename swaps in a finished
  // archive in one step.
  if (ok && std::rename(temp.c_str(), zipPath.c_str()) != 0) {
    *error = "cannot rename " + temp + " to " + zipPath + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) std::remove(temp.c_str());
  return ok;
}

// For local time 2026-03-04 05:06:07 and digits "12345678" the name is
// "2026-03-04-05-06-07-{12345678}.zip".
std::string PackageArchiveName(std::time_t t, const std::string& digits) {
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
  return std::string(stamp) + "-{" + digits + "}.zip";
}

}  // namespace diaglog
