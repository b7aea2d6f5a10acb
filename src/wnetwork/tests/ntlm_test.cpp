// NTLM messages: layout, and responses checked against the published NTLMv1
// example and against an independent implementation (python3-ntlm-auth).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/base64.h"
#include "testing/temphome.h"
#include "wnetwork/proxy.h"

using WNET_NETWORK::CNtlmAuth;

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits for each byte, so "0123" gives 0x01, 0x23. A last odd digit is ignored, and
// std::stoi throws on text that is not hexadecimal.
Bytes Unhex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  // Room for two digits and the terminator that snprintf writes.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string Encode(const Bytes& b) {
  WBASELIB::CBase64 b64;
  std::string out(static_cast<size_t>(b64.GetEncodeLength(static_cast<int>(b.size()))), '\0');
  b64.Encode(b.data(), static_cast<int>(b.size()), out.data(), static_cast<int>(out.size()));
  return out;
}

Bytes Decode(const char* text, int n) {
  WBASELIB::CBase64 b64;
  // Four characters of base64 carry at most three bytes, so n bytes are enough room.
  Bytes out(static_cast<size_t>(n));
  int m = b64.Decode(text, n, out.data(), n);
  // A result of zero or below becomes an empty vector, which the tests treat as no message.
  out.resize(m > 0 ? static_cast<size_t>(m) : 0);
  return out;
}

// NTLM numbers are little-endian: bytes 05 82 read as 0x8205. Neither reader checks bounds, so the
// message must reach past the last byte of the number.
uint32_t U16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }

// A type 2 message with the challenge and a target name placed at targetOffset.
Bytes Type2(const Bytes& challenge, const Bytes& target, uint32_t targetOffset = 48) {
  // The header takes 48 bytes and the target name is appended right behind it, which is why the
  // default offset is 48. Another offset changes the header field alone, not where the name is
  // stored.
  Bytes m(48, 0);
  std::memcpy(m.data(), "NTLMSSP", 8);
  m[8] = 2;
  // A security buffer holds a length, an allocated length and an offset. Only the low byte of each
  // length is set here, so a target name may have at most 255 bytes.
  m[12] = static_cast<unsigned char>(target.size());
  m[14] = static_cast<unsigned char>(target.size());
  for (int i = 0; i < 4; ++i) m[16 + i] = static_cast<unsigned char>(targetOffset >> (8 * i));
  // The four flag bytes read as 0xA2828205, which the layout test compares with the flags of the
  // answer.
  m[20] = 0x05;
  m[21] = 0x82;
  m[22] = 0x82;
  m[23] = 0xA2;
  // Copies eight bytes, so the challenge passed in must have at least that many.
  std::memcpy(m.data() + 24, challenge.data(), 8);
  m.insert(m.end(), target.begin(), target.end());
  return m;
}

// Adding a zero high byte gives UTF-16 little-endian for ASCII text alone; "DOM" becomes six
// bytes.
Bytes Utf16(const std::string& ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<unsigned char>(c));
    out.push_back(0);
  }
  return out;
}

// Builds a type 3 message and answers it decoded (empty on failure).
Bytes Authenticate(const std::string& user, const std::string& password, const std::string& workstation,
                   const Bytes& type2, const std::string& domain = "") {
  std::string t2 = Encode(type2);
  char out[1100];
  int n = CNtlmAuth::BuildAuthenticate(user.c_str(), static_cast<int>(user.size()), password.c_str(),
                                       static_cast<int>(password.size()), domain.c_str(),
                                       static_cast<int>(domain.size()), workstation.c_str(),
                                       static_cast<int>(workstation.size()), t2.c_str(), static_cast<int>(t2.size()),
                                       out, sizeof out);
  // A refusal comes back as an empty vector, so the callers test it with empty().
  if (n <= 0) return {};
  // The returned length leaves out the terminator, yet the output has one.
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(n));
  return Decode(out, n);
}

// Field of a security buffer at the header offset.
Bytes Field(const Bytes& msg, size_t header) {
  // The two bytes between length and offset are the allocated length, skipped here. For the domain
  // at header 28 the length is read at 28 and the offset at 32.
  uint32_t len = U16(msg, header), off = U32(msg, header + 4);
  if (off + len > msg.size()) return {};
  return Bytes(msg.begin() + off, msg.begin() + off + len);
}

const Bytes kChallenge = Unhex("0123456789abcdef");

TEST(NtlmAuthenticate, PublishedNtlmV1Example) {
  // The NTLMv1 example of the protocol documentation: user "User", password
  // "Password", server challenge 0123456789abcdef.
  Bytes target = Utf16("Domain");
  Bytes msg = Authenticate("User", "Password", "COMPUTER", Type2(kChallenge, target));
  ASSERT_FALSE(msg.empty());
  // Header 12 describes the LM response and header 20 the NT response, 24 bytes each.
  EXPECT_EQ(Hex(Field(msg, 12).data(), 24), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(Hex(Field(msg, 20).data(), 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");

  // Layout: signature, type, fields in order domain, user, workstation, LM, NT.
  EXPECT_EQ(std::memcmp(msg.data(), "NTLMSSP\0", 8), 0);
  EXPECT_EQ(U32(msg, 8), 3u);
  // The challenge offered 0xA2828205; the answer differs from it in one bit, 0x00020000, which is
  // cleared.
  EXPECT_EQ(U32(msg, 60), 0xA2808205u);
  // The payload starts behind a header of 64 bytes, with the domain first.
  EXPECT_EQ(U32(msg, 32), 64u);
  EXPECT_EQ(Field(msg, 28), target) << "without a domain the target name is copied unchanged";
  EXPECT_EQ(Field(msg, 36), Utf16("User"));
  EXPECT_EQ(Field(msg, 44), Utf16("COMPUTER"));
  EXPECT_EQ(U32(msg, 40), 64u + target.size());
  // The domain takes 12 bytes, the user 8 and the workstation 16, so the user starts at 76, the
  // workstation at 84, the LM response at 100 and the NT response at 124. The message ends at 148.
  EXPECT_EQ(U32(msg, 16), 64u + target.size() + 8 + 16);
  EXPECT_EQ(U32(msg, 24), U32(msg, 16) + 24);
  EXPECT_EQ(U16(msg, 52), 0u);
  EXPECT_EQ(U32(msg, 56), msg.size()) << "the empty session key sits at the end";
  EXPECT_EQ(msg.size(), 64 + target.size() + 8 + 16 + 48);

  // A domain given by the caller replaces the target name.
  Bytes withDomain = Authenticate("User", "Password", "COMPUTER", Type2(kChallenge, target), "CORP");
  // "CORP" arrives as eight bytes of UTF-16, although the challenge still names "Domain".
  EXPECT_EQ(Field(withDomain, 28), Utf16("CORP"));
}

// Expected responses computed by python3-ntlm-auth (MD4 needs OpenSSL's legacy provider).
std::vector<std::string> PythonResponses(const std::string& password, const std::string& challengeHex) {
  // Declared first so that it outlives the child process, which reads both files from this
  // directory. The names are joined without a separator, so path() has to end in a slash.
  testing_support::TempHome tmp;
  std::string cnf = tmp.path() + "openssl.cnf";
  EXPECT_TRUE(testing_support::WriteFile(
      cnf,
      "openssl_conf = init\n[init]\nproviders = prov\n[prov]\ndefault = def\nlegacy = leg\n"
      "[def]\nactivate = 1\n[leg]\nactivate = 1\n"));
  std::string script = tmp.path() + "ntlm.py";
  EXPECT_TRUE(testing_support::WriteFile(
      script,
      "import sys\nfrom ntlm_auth.compute_response import ComputeResponse as C\n"
      "pw = bytes.fromhex(sys.argv[1]).decode('utf-8')\nch = bytes.fromhex(sys.argv[2])\n"
      "print(C._get_LMv1_response(pw, ch).hex())\nprint(C._get_NTLMv1_response(pw, ch)[0].hex())\n"));
  // The password travels as hex digits, so spaces and bytes outside ASCII need no quoting in the
  // shell. Error output is merged in, and the caller can then show why Python failed.
  std::string cmd = "OPENSSL_CONF=" + cnf + " /usr/bin/python3 " + script + " " +
                    Hex(reinterpret_cast<const unsigned char*>(password.data()), password.size()) + " " +
                    challengeHex + " 2>&1";
  std::vector<std::string> lines;
  FILE* p = ::popen(cmd.c_str(), "r");
  // Without a child process the list stays empty and the caller's check for two lines fails.
  if (p == nullptr) return lines;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // On success there are two lines, the LM response and then the NT response, each of 48 hex
    // digits.
    lines.push_back(l);
  }
  ::pclose(p);
  return lines;
}

TEST(NtlmAuthenticate, ResponsesMatchIndependentImplementation) {
  struct Case {
    const char* password;
    const char* challenge;
    bool compareLm;  // the LM hash upper-cases only ASCII the same way on both sides
  };
  // LM works on 14 password bytes, so the cases cover shorter passwords that are padded, one of
  // exactly 14 and one that is cut. The last, with characters outside ASCII, checks the conversion
  // from UTF-8 to UTF-16 for the NT response.
  const Case cases[] = {
      {"Password", "0123456789abcdef", true},
      {"SecREt01", "0011223344556677", true},
      {"a", "ffffffffffffffff", true},
      {"exactly14chars", "8899aabbccddeeff", true},
      {"a password longer than fourteen", "1122334455667788", true},
      {"p\xc3\xa4sswort-\xe2\x82\xac", "0102030405060708", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    std::vector<std::string> expected = PythonResponses(c.password, c.challenge);
    // A missing Python package fails the test instead of skipping it, and the first output line
    // says why.
    ASSERT_EQ(expected.size(), 2u) << "python3-ntlm-auth could not compute the reference: "
                                   << (expected.empty() ? "" : expected[0]);
    Bytes msg = Authenticate("user", c.password, "WS", Type2(Unhex(c.challenge), {}));
    ASSERT_FALSE(msg.empty());
    if (c.compareLm) {
      EXPECT_EQ(Hex(Field(msg, 12).data(), 24), expected[0]);
    }
    EXPECT_EQ(Hex(Field(msg, 20).data(), 24), expected[1]);
  }
}

TEST(NtlmAuthenticate, RejectsWhatItCannotAnswer) {
  // A message that can be answered; the cases below each spoil one thing, so a refusal has a
  // single cause.
  Bytes good = Type2(kChallenge, Utf16("D"));
  EXPECT_TRUE(Authenticate("u", "", "WS", good).empty()) << "no NT hash without a password";

  Bytes type1 = good;
  // Byte 8 is the low byte of the message type, which has to be 2.
  type1[8] = 1;
  EXPECT_TRUE(Authenticate("u", "p", "WS", type1).empty());
  // The server challenge fills bytes 24 to 31, so 31 bytes cut off its last one.
  Bytes shortMsg(good.begin(), good.begin() + 31);
  EXPECT_TRUE(Authenticate("u", "p", "WS", shortMsg).empty());

  char out[1100];
  // The characters are not in the base64 alphabet; the next call passes no text at all.
  EXPECT_EQ(CNtlmAuth::BuildAuthenticate("u", 1, "p", 1, "", 0, "W", 1, "!!!!", 4, out, sizeof out), 0);
  EXPECT_EQ(CNtlmAuth::BuildAuthenticate("u", 1, "p", 1, "", 0, "W", 1, "", 0, out, sizeof out), 0);
  std::string big(800, 'A');  // decodes to more than a challenge may hold
  // 800 characters decode to 600 bytes.
  EXPECT_EQ(CNtlmAuth::BuildAuthenticate("u", 1, "p", 1, "", 0, "W", 1, big.c_str(), 800, out, sizeof out), 0);
  std::string t2 = Encode(good);
  // The header alone is 64 bytes, or 88 characters in base64, so 40 can never hold an answer.
  EXPECT_EQ(CNtlmAuth::BuildAuthenticate("u", 1, "p", 1, "", 0, "W", 1, t2.c_str(), static_cast<int>(t2.size()), out,
                                         40),
            0)
      << "output too small";
  std::string longUser(201, 'u');
  EXPECT_TRUE(Authenticate(longUser, "p", "WS", good).empty());
}

TEST(NtlmAuthenticate, TargetNameOutsideTheChallengeIsNotUsed) {
  // Some servers send a garbage offset: the message is still answered, with an empty domain.
  Bytes msg = Authenticate("u", "p", "WS", Type2(kChallenge, Utf16("DOM"), 0xAAAAAAAE));
  ASSERT_FALSE(msg.empty());
  // The name has six bytes, but the offset points far past the 54-byte challenge, so the domain is
  // sent with length 0.
  EXPECT_EQ(U16(msg, 28), 0u);
  // The user name is still found at its own offset, so the dropped domain does not shift the later
  // fields.
  EXPECT_EQ(Field(msg, 36), Utf16("u"));
}

TEST(NtlmNegotiate, Layout) {
  char out[400];
  int n = CNtlmAuth::BuildNegotiate("", 0, "HOST", 4, out, sizeof out);
  ASSERT_GT(n, 0);
  Bytes m = Decode(out, n);
  // A 32-byte header and the four characters of "HOST".
  ASSERT_EQ(m.size(), 36u);
  EXPECT_EQ(std::memcmp(m.data(), "NTLMSSP\0", 8), 0);
  EXPECT_EQ(U32(m, 8), 1u);
  EXPECT_EQ(U32(m, 12), 0x0000B207u);
  EXPECT_EQ(U16(m, 16), 0u);
  // An empty domain gets offset 0, not the position where its text would have started.
  EXPECT_EQ(U32(m, 20), 0u);
  EXPECT_EQ(U16(m, 24), 4u);
  EXPECT_EQ(U16(m, 26), 4u);
  EXPECT_EQ(U32(m, 28), 32u);
  // Names are one byte per character here, unlike the UTF-16 names of the type 3 message.
  EXPECT_EQ(std::string(m.begin() + 32, m.end()), "HOST");

  n = CNtlmAuth::BuildNegotiate("DOM", 3, "HOST", 4, out, sizeof out);
  m = Decode(out, n);
  EXPECT_EQ(U32(m, 20), 32u);
  // The domain comes first at 32 and takes three bytes, which moves the workstation to 35.
  EXPECT_EQ(U32(m, 28), 35u);
  EXPECT_EQ(std::string(m.begin() + 32, m.end()), "DOMHOST");
}

TEST(NtlmNegotiate, SizeLimit) {
  // Both names together may take 224 bytes, which with the 32-byte header gives a message of 256.
  std::string domain(100, 'D'), ws(124, 'W');
  char out[400];
  EXPECT_GT(CNtlmAuth::BuildNegotiate(domain.c_str(), 100, ws.c_str(), 124, out, sizeof out), 0);
  // One byte more is refused for its size, not for lack of room: 257 bytes still need just 344
  // characters of the 400. The 125th byte is the string's own terminator, so the length stays
  // inside its storage.
  EXPECT_LE(CNtlmAuth::BuildNegotiate(domain.c_str(), 100, ws.c_str(), 125, out, sizeof out), 0);
  // The 36-byte message needs 48 characters.
  EXPECT_LE(CNtlmAuth::BuildNegotiate("", 0, "HOST", 4, out, 10), 0) << "output too small";
}

}  // namespace
