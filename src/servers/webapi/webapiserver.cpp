/*
 * Runs a small HTTP/1.x server on the loopback address, optionally over TLS with certificates made
 * at start, and plugs OAuth token and access-point handlers into it. An accept thread gives each
 * connection its own thread, which reads a request, records it, looks up a handler by method and
 * path, and writes the reply or a deliberately broken one. Routes, counters, recorded requests and
 * the connection list share one mutex, with a condition variable that wakes waiting tests and
 * delayed replies. Each endpoint guards its own state with its own mutex, because its handler runs
 * on connection threads. Start binds the port that the URL methods report, and Stop joins every
 * thread before the TLS context and temporary folder go away.
 */
#include "servers/webapi/webapiserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <csignal>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace servers::webapi {
namespace {

// Checked before each read, so the buffer can pass this by up to one read: at exactly 65,536 bytes
// one more read of up to 16,384 is still made.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// A Content-Length equal to this, 16,777,216, is accepted; one byte more gets a 400 before the
// body is read.
constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which a plain char above 0x7F can be.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns -1 for anything that is not a hex digit, which Decode uses to reject a broken escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes percent escapes in one pass, so decoded bytes are not looked at again: "%2525" becomes
// "%25". On false, out holds whatever was decoded before the bad escape.
bool Decode(std::string_view text, bool plusIsSpace, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be inside the text: "%41" (size 3, i 0) passes, "%4" (size 2) fails.
      if (i + 2 >= text.size()) return false;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // For "%2B" this is 2 * 16 + 11 = 43, a literal plus sign, which is how a plus survives form
      // decoding.
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out->push_back(' ');
    } else {
      out->push_back(c);
    }
  }
  return true;
}

const char* ReasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Status";
  }
}

// --- Certificates -----------------------------------------------------------

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr MakeKey() { return KeyPtr(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// Builds one extension from its text form and appends it. X509_add_ext stores a copy, so the local
// extension is freed whether or not adding succeeded. The context carries issuer and subject
// because the key identifier extensions are computed from them.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return ok == 1;
}

// A CA when issuer is null (self-signed); otherwise a server certificate
// for the subject alternative names in san.
CertPtr MakeCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const std::string& san) {
  // Serials must differ between certificates of one issuer. The process id fills the bits above
  // the low 16 and the counter is added: process 1000 starts at 1000 * 65,536 + 1 = 65,536,001.
  static std::atomic<long> serial{1};
  CertPtr cert(X509_new(), &X509_free);
  if (!cert) return cert;
  // The encoded version is one less than its name, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial.fetch_add(1) + (static_cast<long>(getpid()) << 16));
  // Valid from an hour ago, so a clock slightly behind still accepts it, until seven days from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  // Must come before the extensions: the "hash" subject key identifier is computed from the public
  // key already set in the certificate. The certificate takes its own reference, so the caller
  // still owns the key.
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Korvana test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (!issuer) {
    ok = AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    // "keyid:always" copies the issuer's subject key identifier, so the issuer must already carry
    // one; the CA branch adds it for that reason.
    ok = AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExt(cert.get(), signer, NID_subject_key_identifier, "hash") &&
         AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         AddExt(cert.get(), signer, NID_subject_alt_name, san.c_str());
  }
  // Signing comes last because the signature covers every field set above. A self-signed CA signs
  // with its own key. Failure of an extension or of the signature yields a null pointer, which
  // callers test.
  if (!ok || X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) <= 0) return CertPtr(nullptr, &X509_free);
  return cert;
}

// fclose is evaluated first, so the file is closed even after a failed write, and a failure to
// flush buffered data also counts as failure.
bool WritePem(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = PEM_write_X509(f, cert) == 1;
  return std::fclose(f) == 0 && ok;
}

// Takes the oldest entry off the calling thread's OpenSSL error queue; returns an empty string
// when nothing is queued.
std::string OpenSslError() {
  char buf[256] = "";
  const unsigned long e = ERR_get_error();
  if (e) ERR_error_string_n(e, buf, sizeof(buf));
  return buf;
}

std::string JsonOf(const rapidjson::Value& v) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  v.Accept(w);
  return std::string(sb.GetString(), sb.GetSize());
}

}  // namespace

bool WriteTestCertificates(const std::string& dir, const std::string& name, std::string* caFile,
                           std::string* serverFile, std::string* error) {
  KeyPtr caKey = MakeKey(), serverKey = MakeKey();
  if (!caKey || !serverKey) {
    *error = "key generation failed: " + OpenSslError();
    return false;
  }
  CertPtr ca = MakeCert("Korvana test CA", caKey.get(), nullptr, nullptr, "");
  CertPtr server = ca ? MakeCert("Korvana test server", serverKey.get(), ca.get(), caKey.get(), "IP:127.0.0.1,DNS:localhost")
                      : CertPtr(nullptr, &X509_free);
  if (!server) {
    *error = "certificate generation failed: " + OpenSslError();
    return false;
  }
  *caFile = (std::filesystem::path(dir) / (name + "-ca.pem")).string();
  *serverFile = (std::filesystem::path(dir) / (name + "-server.pem")).string();
  if (!WritePem(*caFile, ca.get())) {
    *error = "cannot write " + *caFile;
    return false;
  }
  // Opened by descriptor instead of fopen so that a newly created file, which will hold a private
  // key, gets owner-only permissions from the start.
  const int fd = ::open(serverFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (!f) {
    // fdopen takes over the descriptor only when it succeeds, so after a failure it must be closed
    // here.
    if (fd >= 0) ::close(fd);
    *error = "cannot write " + *serverFile;
    return false;
  }
  const bool ok = PEM_write_X509(f, server.get()) == 1 &&
                  PEM_write_PrivateKey(f, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (std::fclose(f) != 0 || !ok) {
    *error = "cannot write " + *serverFile;
    return false;
  }
  return true;
}

// Appends the pairs to out without clearing it, keeping order and duplicates. "a=1&&b" gives ("a",
// "1") and ("b", ""): empty pieces are skipped and a missing "=" means an empty value. A bad
// escape returns false, with the earlier pairs left in out.
bool DecodeForm(std::string_view text, Fields* out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const size_t eq = piece.find('=');
      std::string name, value;
      if (!Decode(piece.substr(0, eq), true, &name)) return false;
      if (eq != std::string_view::npos && !Decode(piece.substr(eq + 1), true, &value)) return false;
      out->emplace_back(std::move(name), std::move(value));
    }
    // When the last piece ends at text.size(), this makes start one larger and ends the loop, so
    // empty text takes exactly one pass.
    start = end + 1;
  }
  return true;
}

bool PercentDecode(std::string_view text, std::string* out) { return Decode(text, false, out); }

// Names compare without case, as HTTP requires; when a header is repeated, the first value wins.
std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (IEquals(n, name)) return v;
  }
  return std::nullopt;
}

// Searches the query first, then the form, then the JSON members, and returns the first match;
// names are case-sensitive. An empty value still counts as found, unlike a missing name, which
// gives nullopt.
std::optional<std::string> Request::Param(std::string_view name) const {
  for (const Fields* fields : {&queryParams, &formParams, &jsonMembers}) {
    for (const auto& [n, v] : *fields) {
      if (n == name) return v;
    }
  }
  return std::nullopt;
}

Reply Reply::Json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// --- Connections -------------------------------------------------------------

struct WebApiServer::Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  int number = 0;
  std::string in;  // bytes read and not yet consumed

  // SSL_free goes first because the SSL object still refers to the descriptor. SSL_set_fd does not
  // hand over ownership, so the descriptor must be closed separately.
  ~Conn() {
    if (ssl) SSL_free(ssl);
    if (fd >= 0) ::close(fd);
  }
  // Bytes read into `in`; false at the end or on an error.
  bool ReadMore() {
    char buf[16384];
    int n;
    if (ssl) {
      n = SSL_read(ssl, buf, sizeof(buf));
    } else {
      do {
        n = static_cast<int>(::recv(fd, buf, sizeof(buf), 0));
      } while (n < 0 && errno == EINTR);
    }
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Loops because send may take only part of the data; each pass drops what was accepted. On
  // false, some of the data may already have gone out, so the callers do not try to send anything
  // else.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      int n;
      if (ssl) {
        n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      } else {
        n = static_cast<int>(::send(fd, data.data(), data.size(), MSG_NOSIGNAL));
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

WebApiServer::WebApiServer(ServerOptions options) : options_(std::move(options)) {}

// The threads use sslCtx_, so Stop must finish before it is freed. ownedDir_ is set only when
// Start made a temporary folder, so a folder given in the options is never deleted. The error_code
// form keeps remove_all from throwing out of a destructor.
WebApiServer::~WebApiServer() {
  Stop();
  if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
  if (!ownedDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ownedDir_, ec);
  }
}

// Returns false with a message in error at the first step that fails. The accept thread starts
// last, once the port and TLS context it depends on are ready.
bool WebApiServer::Start(std::string* error) {
  // TLS writes go through OpenSSL's socket BIO, which cannot ask for
  // MSG_NOSIGNAL: a client that drops its connection mid-reply would end the
  // whole test process with SIGPIPE instead of failing one write.
  std::signal(SIGPIPE, SIG_IGN);
  std::string dir = options_.dir;
  if (dir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvana-webapi-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it needs a writable string and why tmpl
    // then holds the real path.
    if (!mkdtemp(tmpl.data())) {
      *error = "cannot make a temporary folder";
      return false;
    }
    dir = ownedDir_ = tmpl;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
  }
  caFile_ = (std::filesystem::path(dir) / "webapi-ca.pem").string();

  if (options_.tls) {
    KeyPtr caKey = MakeKey(), otherCaKey = MakeKey(), serverKey = MakeKey();
    if (!caKey || !otherCaKey || !serverKey) {
      *error = "key generation failed: " + OpenSslError();
      return false;
    }
    CertPtr ca = MakeCert("Korvana test CA", caKey.get(), nullptr, nullptr, "");
    // This second CA is never written to disk. With Cert::kOtherCa it signs the server
    // certificate, so a client that trusts caFile_ must fail verification.
    CertPtr otherCa = MakeCert("Korvana untrusted CA", otherCaKey.get(), nullptr, nullptr, "");
    std::string san;
    if (options_.cert == ServerOptions::Cert::kOtherHost) {
      san = "DNS:other.invalid";
    } else {
      san = "IP:127.0.0.1";
      for (const std::string& host : options_.hostNames) san += ",DNS:" + host;
    }
    const bool otherSigner = options_.cert == ServerOptions::Cert::kOtherCa;
    CertPtr server = ca && otherCa ? MakeCert("Korvana web API", serverKey.get(), otherSigner ? otherCa.get() : ca.get(),
                                              otherSigner ? otherCaKey.get() : caKey.get(), san)
                                   : CertPtr(nullptr, &X509_free);
    if (!server) {
      *error = "certificate generation failed: " + OpenSslError();
      return false;
    }
    if (!WritePem(caFile_, ca.get())) {
      *error = "cannot write " + caFile_;
      return false;
    }
    // The context takes its own references to the certificate and key, so the local smart pointers
    // can release theirs when this block ends.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, server.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, serverKey.get()) != 1) {
      *error = "TLS context failed: " + OpenSslError();
      if (ctx) SSL_CTX_free(ctx);
      return false;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    sslCtx_ = ctx;
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so servers can run side by side; getsockname below
  // reads the choice back for port_.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    *error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    return false;
  }
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

// Safe to repeat: a later call with nothing left to join returns early. It must not be called from
// a handler, because handlers run on the connection threads that are joined here.
void WebApiServer::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !acceptThread_.joinable() && connThreads_.empty()) return;
    stopping_ = true;
    // shutdown wakes the blocked accept, while the descriptor stays open until its thread is
    // joined; closing it now could let the number be reused while AcceptLoop still calls accept4
    // on it.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    // Ends blocked reads and writes in the connection threads; those sitting in WaitStop are woken
    // by the notify below instead.
    for (const auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // The accept thread is the one that adds to connThreads_, so it must be gone before the list is
  // taken, or a late connection thread would be missed.
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connThreads_);
  }
  // Joined without holding mutex_, since each connection thread locks it in finish and would
  // otherwise deadlock with this one.
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> lock(mutex_);
  conns_.clear();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

std::string WebApiServer::BaseUrl() const { return BaseUrlFor("127.0.0.1"); }

// The port is known once Start has succeeded. With TLS, the host should be one that the
// certificate names, or the client's host check fails.
std::string WebApiServer::BaseUrlFor(std::string_view host) const {
  return std::string(options_.tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
}

// Method "*" matches any method. Registering the same method and path again replaces the handler,
// and the lock allows this while the server runs.
void WebApiServer::Route(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void WebApiServer::RoutePrefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  prefixRoutes_[{std::move(method), std::move(prefix)}] = std::move(handler);
}

Counters WebApiServer::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counters_;
}

std::vector<Request> WebApiServer::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Compares with the path as sent, without the query and without percent decoding; the method is
// case-sensitive.
int WebApiServer::CountOf(std::string_view method, std::string_view path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(received_.begin(), received_.end(), [&](const Request& r) {
    return r.method == method && r.path == path;
  }));
}

// Counts from the server's creation, not from this call: with 3 requests already counted, waiting
// for 3 returns true at once. False means the timeout passed first.
bool WebApiServer::WaitForRequests(int n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return counters_.requests >= n; });
}

// An interruptible sleep: true when the server is stopping, false when the full time passed. Stop
// would otherwise have to wait out every delayed reply.
bool WebApiServer::WaitStop(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

void WebApiServer::AcceptLoop() {
  int number = 0;
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock that Stop takes to set the flag, so a new connection is either
    // already in conns_ for Stop to shut down, or is closed here.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      // Both errors concern one interrupted or abandoned attempt, so accepting goes on; any other
      // error ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    conn->number = ++number;
    ++counters_.connections;
    conns_.push_back(conn);
    connThreads_.emplace_back([this, conn] { Serve(conn); });
  }
}

// Records and answers a request without a socket. The reply's misbehave and delay are returned
// untouched, since Serve is what acts on them.
Reply WebApiServer::Handle(const Request& request) {
  Keep(request);
  return Dispatch(request);
}

// Notifies after releasing the lock, so a woken WaitForRequests does not immediately block on it.
void WebApiServer::Keep(const Request& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.requests;
    received_.push_back(request);
  }
  changed_.notify_all();
}

// An exact path beats any prefix, and for an exact path the request's own method beats "*". Among
// prefixes the longest match wins: "/api/v1/" is chosen over "/api/" for "/api/v1/x". Without a
// match the reply is a 404.
Reply WebApiServer::Dispatch(const Request& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const char* method : {request.method.c_str(), "*"}) {
      auto it = routes_.find({method, request.path});
      if (it != routes_.end()) {
        // The handler is copied and run after the lock is released, so it may call Route, Received
        // or the counters without deadlocking, and slow handlers do not hold up other connections.
        handler = it->second;
        break;
      }
    }
    if (!handler) {
      size_t best = 0;
      for (const auto& [key, h] : prefixRoutes_) {
        // ">=" rather than ">" lets an empty prefix, of length 0, match while best is still 0 and
        // so act as a catch-all.
        if ((key.first == request.method || key.first == "*") && request.path.starts_with(key.second) &&
            key.second.size() >= best) {
          best = key.second.size();
          handler = h;
        }
      }
    }
  }
  if (!handler) return Reply::Json(R"({"error":"not_found"})", 404);
  return handler(request);
}

// Handles one connection from handshake to close, looping over its requests. Every exit calls
// finish, which removes the connection from conns_.
void WebApiServer::Serve(std::shared_ptr<Conn> conn) {
  auto finish = [&] {
    // Leaves the shared list so that the descriptor closes with the last
    // reference; the thread itself is joined by Stop.
    ::shutdown(conn->fd, SHUT_RDWR);
    std::lock_guard<std::mutex> lock(mutex_);
    conns_.erase(std::remove(conns_.begin(), conns_.end(), conn), conns_.end());
  };
  if (sslCtx_) {
    conn->ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
    SSL_set_fd(conn->ssl, conn->fd);
    // The handshake runs on this thread, so a slow or silent client does not hold up AcceptLoop. A
    // client that rejects the certificate typically ends up here and is counted in tlsFailures.
    if (SSL_accept(conn->ssl) != 1) {
      ERR_clear_error();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.tlsFailures;
      }
      changed_.notify_all();
      finish();
      return;
    }
  }
  for (;;) {
    // Head.
    size_t headEnd;
    // Bytes left from the previous request are searched before reading, so pipelined requests are
    // served in order. A peer that closes between requests ends the loop quietly; an oversized
    // head counts as a bad request.
    while ((headEnd = conn->in.find("\r\n\r\n")) == std::string::npos) {
      if (conn->in.size() > kMaxHeaderBytes || !conn->ReadMore()) {
        if (conn->in.size() > kMaxHeaderBytes) {
          std::lock_guard<std::mutex> lock(mutex_);
          ++counters_.badRequests;
        }
        finish();
        return;
      }
    }
    Request req;
    req.connection = conn->number;
    // A view into conn->in, valid until ReadMore appends to it; everything needed later is copied
    // into req before the body is read.
    const std::string_view head(conn->in.data(), headEnd);
    bool bad = false;
    size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    {
      // The target is what lies between the first and last space. For "GET /a?x=1 HTTP/1.1" these
      // are at 3 and 10, giving target "/a?x=1", path "/a" and query "x=1". The path is not
      // percent-decoded, so routes must be written as the client sends them.
      const size_t sp1 = requestLine.find(' ');
      const size_t sp2 = requestLine.rfind(' ');
      if (sp1 == std::string_view::npos || sp2 == sp1 || !requestLine.substr(sp2 + 1).starts_with("HTTP/1.")) {
        bad = true;
      } else {
        req.method = std::string(requestLine.substr(0, sp1));
        req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
        const size_t q = req.target.find('?');
        req.path = req.target.substr(0, q);
        if (q != std::string::npos) req.query = req.target.substr(q + 1);
      }
    }
    size_t pos = lineEnd == std::string_view::npos ? head.size() : lineEnd + 2;
    while (!bad && pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string_view::npos) e = head.size();
      const std::string_view line = head.substr(pos, e - pos);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        bad = true;
      } else {
        req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
      }
      pos = e + 2;
    }
    size_t contentLength = 0;
    if (!bad) {
      if (auto te = req.Header("Transfer-Encoding")) bad = true;  // clients here send Content-Length
      if (auto cl = req.Header("Content-Length")) {
        char* end = nullptr;
        // Trailing characters stop strtoull before the end and are rejected through *end. "-1"
        // wraps to a huge value and an overflowing number becomes the maximum, so both fail the
        // size limit.
        const unsigned long long v = std::strtoull(cl->c_str(), &end, 10);
        if (cl->empty() || *end != '\0' || v > kMaxBodyBytes) bad = true;
        contentLength = static_cast<size_t>(v);
      }
    }
    if (bad) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.badRequests;
      }
      conn->Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      finish();
      return;
    }
    // The interim reply is sent only while part of the body is outstanding; a client that has
    // already sent it all is not waiting for permission.
    if (auto expect = req.Header("Expect"); expect && IEquals(*expect, "100-continue") &&
                                             conn->in.size() < headEnd + 4 + contentLength) {
      conn->Write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    while (conn->in.size() < headEnd + 4 + contentLength) {
      if (!conn->ReadMore()) {
        finish();
        return;
      }
    }
    req.raw = conn->in.substr(0, headEnd + 4 + contentLength);
    req.body = conn->in.substr(headEnd + 4, contentLength);
    // Removes exactly this request (the 4 is the blank-line terminator) and keeps any bytes of the
    // next one for the following pass.
    conn->in.erase(0, headEnd + 4 + contentLength);

    if (auto ct = req.Header("Content-Type")) {
      req.contentType = Lower(Trim(std::string_view(*ct).substr(0, ct->find(';'))));
    }
    // The result is not checked: after a broken escape the request is still delivered, with the
    // pairs decoded before it.
    DecodeForm(req.query, &req.queryParams);
    if (req.contentType == "application/x-www-form-urlencoded") DecodeForm(req.body, &req.formParams);
    if (req.contentType == "application/json") {
      rapidjson::Document doc;
      doc.Parse(req.body.c_str(), req.body.size());
      if (!doc.HasParseError()) {
        req.jsonBody = true;
        if (doc.IsObject()) {
          for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
            // String members are stored without quotes, other values as JSON text, so
            // {"a":"x","b":5,"c":[1]} gives "x", "5" and "[1]" to Param.
            req.jsonMembers.emplace_back(
                std::string(it->name.GetString(), it->name.GetStringLength()),
                it->value.IsString() ? std::string(it->value.GetString(), it->value.GetStringLength()) : JsonOf(it->value));
          }
        }
      }
    }
    const bool closeAfter = [&] {
      auto c = req.Header("Connection");
      return c && IEquals(*c, "close");
    }();
    req.receivedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    // Recorded before the handler runs, so a test can see the request even while its reply is
    // delayed or never sent.
    Keep(req);

    Reply reply = Dispatch(req);
    switch (reply.misbehave) {
      case Misbehaviour::kSlow:
        if (WaitStop(reply.delayMs)) {
          finish();
          return;
        }
        break;
      case Misbehaviour::kClose:
        finish();
        return;
      case Misbehaviour::kNoReply:
        // Holds the connection open and silent so that the client's own timeout is exercised; Stop
        // ends the wait early.
        WaitStop(24u * 3600 * 1000);
        finish();
        return;
      case Misbehaviour::kGarbage:
        conn->Write("\x16\x03garbage \x01\x02 not http at all\r\n\r\n{\"resCode\":1");
        finish();
        return;
      default:
        break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                      (reply.reason.empty() ? ReasonOf(reply.status) : reply.reason) + "\r\n";
    if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (closeAfter || reply.misbehave == Misbehaviour::kTruncated) out += "Connection: close\r\n";
    out += "\r\n";
    if (reply.misbehave == Misbehaviour::kTruncated) {
      // Content-Length above announces the full size, so a 10-byte body is declared as 10 but 5
      // bytes arrive before the connection closes.
      out += reply.body.substr(0, reply.body.size() / 2);
      conn->Write(out);
      finish();
      return;
    }
    out += reply.body;
    if (!conn->Write(out) || closeAfter) {
      finish();
      return;
    }
  }
}

// --- OAuth -------------------------------------------------------------------

OAuthEndpoint::OAuthEndpoint(Options options) : options_(std::move(options)) {}

// Registered for every method so that Token itself answers 405 to anything but POST. The handler
// keeps a plain pointer to this endpoint, which must outlive its use by the server.
void OAuthEndpoint::Install(WebApiServer* server) {
  server->Route("*", options_.path, [this](const Request& r) { return Token(r); });
}

void OAuthEndpoint::AddUser(std::string user, std::string password) {
  std::lock_guard<std::mutex> lock(mutex_);
  users_[std::move(user)] = std::move(password);
}

// Token lifetimes are measured against now_, not the system clock, so a test can make tokens
// expire without waiting.
void OAuthEndpoint::Advance(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += seconds;
}

// Access tokens already issued keep working until they expire.
void OAuthEndpoint::RevokeRefreshTokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh_.clear();
}

// Setting the expiry to now_ is enough because CheckBearer treats an equal time as expired; min
// keeps an earlier expiry as it was.
void OAuthEndpoint::ExpireAccessTokens() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [token, access] : access_) access.expiresAt = std::min(access.expiresAt, now_);
}

int OAuthEndpoint::passwordGrants() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return passwordGrants_;
}

int OAuthEndpoint::refreshGrants() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refreshGrants_;
}

namespace {
// Accepts the scheme in any case; returns an empty string when the header is missing or uses
// another scheme.
std::string BearerOf(const Request& request) {
  auto auth = request.Header("Authorization");
  if (!auth || auth->size() < 7 || !IEquals(std::string_view(*auth).substr(0, 7), "bearer ")) return "";
  return std::string(Trim(std::string_view(*auth).substr(7)));
}

std::string JsonText(std::string_view s) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  return sb.GetString();
}
}  // namespace

// nullopt means the request may proceed; otherwise the reply is ready to be returned by the
// caller's handler. A token issued at 100 with expiresIn 60 passes at 159 and is refused at 160.
std::optional<Reply> OAuthEndpoint::CheckBearer(const Request& request) const {
  const std::string token = BearerOf(request);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = access_.find(token);
  if (token.empty() || it == access_.end()) {
    return Reply::Json(R"({"error":"invalid_token","error_description":"Invalid access token"})", 403);
  }
  if (it->second.expiresAt <= now_) {
    return Reply::Json(R"({"error":"invalid_token","error_description":"Access token expired"})", 403);
  }
  return std::nullopt;
}

std::string OAuthEndpoint::UserOf(const Request& request) const {
  const std::string token = BearerOf(request);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = access_.find(token);
  return it != access_.end() && it->second.expiresAt > now_ ? it->second.user : "";
}

// Checks the client's credentials first, then the grant, and finally issues a new pair of tokens.
// Grant parameters are read through Request::Param, so they may come from the query, a form or a
// JSON body.
Reply OAuthEndpoint::Token(const Request& request) {
  if (request.method != "POST") return Reply::Json(R"({"error":"method_not_allowed"})", 405);
  // The client authenticates with Basic key:secret.
  bool clientOk = false;
  if (auto auth = request.Header("Authorization"); auth && auth->size() > 6 &&
                                                   IEquals(std::string_view(*auth).substr(0, 6), "basic ")) {
    const std::string b64(Trim(std::string_view(*auth).substr(6)));
    std::string decoded(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n >= 0) {
      size_t len = static_cast<size_t>(n);
      // EVP_DecodeBlock counts the padding as zero bytes.
      if (b64.size() >= 1 && b64.back() == '=') --len;
      // Each "=" stands for one byte that was not in the input: "YTo=" decodes to 3 bytes, and
      // removing one leaves "a:". Without this the comparison below would see trailing zero bytes.
      if (b64.size() >= 2 && b64[b64.size() - 2] == '=') --len;
      decoded.resize(len);
      clientOk = decoded == options_.clientKey + ":" + options_.clientSecret;
    }
  }
  if (!clientOk) {
    return Reply::Json(R"({"error":"unauthorized","error_description":"Bad client credentials"})", 401);
  }
  const std::string grant = request.Param("grant_type").value_or("");
  std::lock_guard<std::mutex> lock(mutex_);
  std::string user;
  if (grant == "password") {
    // Counted before the password is checked, so failed logins are included; refreshGrants_
    // likewise counts refused refreshes.
    ++passwordGrants_;
    const std::string name = request.Param("username").value_or("");
    const std::string password = request.Param("password").value_or("");
    auto it = users_.find(name);
    if (it == users_.end() || it->second != password) {
      return Reply::Json(R"({"error":"invalid_grant","error_description":"Bad credentials",)"
                         R"("responseInfo":{"code":3,"loginErrorCount":1,"waitTime":0}})",
                         400);
    }
    user = name;
  } else if (grant == "refresh_token") {
    ++refreshGrants_;
    auto it = refresh_.find(request.Param("refresh_token").value_or(""));
    if (it == refresh_.end()) {
      return Reply::Json(R"({"error":"invalid_grant","error_description":"Invalid refresh token"})", 400);
    }
    // The entry is not removed, so the same refresh token can be used again until
    // RevokeRefreshTokens.
    user = it->second;
  } else {
    return Reply::Json(R"({"error":"unsupported_grant_type","error_description":"Unsupported grant type"})", 400);
  }
  // The serial is part of both tokens, so no two grants return the same ones, even for the same
  // user.
  ++serial_;
  // Long tokens on purpose: bearer headers past 255 bytes must go out whole.
  std::string access = "at" + std::to_string(serial_) + "-" + std::string(300, 'a') + "+/=";
  // The "+/=" ending checks the client's encoding: an unescaped plus in a form body decodes to a
  // space, and the refresh lookup then fails.
  std::string refresh = "rt" + std::to_string(serial_) + "-" + std::string(40, 'r') + "+/=";
  access_[access] = Access{user, now_ + options_.expiresIn};
  refresh_[refresh] = user;
  return Reply::Json(R"({"access_token":)" + JsonText(access) + R"(,"token_type":"bearer","refresh_token":)" +
                     JsonText(refresh) + R"(,"expires_in":)" + std::to_string(options_.expiresIn) +
                     R"(,"scope":"read write"})");
}

// --- Access-point query ------------------------------------------------------

void AccessPointEndpoint::Install(WebApiServer* server) {
  // Registered for GET alone, so other methods fall through to the server's prefix routes or its
  // 404.
  server->Route("GET", path_, [this](const Request& r) { return Answer(r); });
}

void AccessPointEndpoint::SetAddress(std::string appId, std::string addrLink) {
  std::lock_guard<std::mutex> lock(mutex_);
  addresses_[std::move(appId)] = std::move(addrLink);
}

// While set, this body answers every query exactly as given, valid JSON or not; nullopt returns to
// normal answers.
void AccessPointEndpoint::SetFixedReply(std::optional<std::string> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  fixed_ = std::move(body);
}

int AccessPointEndpoint::queries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queries_;
}

Fields AccessPointEndpoint::lastQuery() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

// Counts and stores the query before any check, so tests can inspect queries that were refused.
// The lock is held to the end because found points into addresses_.
Reply AccessPointEndpoint::Answer(const Request& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++queries_;
  last_ = request.queryParams;
  if (fixed_) return Reply::Json(*fixed_);
  const auto value = [&](const char* name) -> std::optional<std::string> {
    for (const auto& [key, v] : request.queryParams) {
      if (key == name) return v;
    }
    return std::nullopt;
  };
  // The client's fixed parts of the query; a query without them is not one
  // of ours.
  if (value("appType") != "3" || value("ver") != "0.0.2" || value("os") != "ios" || !value("comid")) {
    return Reply::Json("{\"code\":2,\"result\":\"\"}");
  }
  const auto app = value("appId");
  const auto found = app ? addresses_.find(*app) : addresses_.end();
  // A missing appId and an unknown one give the same code 1, while a malformed query gives code 2
  // above.
  if (found == addresses_.end()) return Reply::Json("{\"code\":1,\"result\":\"\"}");
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  writer.StartObject();
  writer.Key("code");
  writer.Int(0);
  writer.Key("result");
  // Going through the writer escapes quotes and backslashes in the configured address, so the
  // reply stays valid JSON.
  writer.String(found->second.c_str(), static_cast<rapidjson::SizeType>(found->second.size()));
  writer.EndObject();
  return Reply::Json(out.GetString());
}

}  // namespace servers::webapi
