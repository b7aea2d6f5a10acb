#pragma once
// The client side of an RFB security type. This system offers only None.
namespace rfb {

class CConnection;

class CSecurity {
 public:
  virtual ~CSecurity() = default;
  // Handles the security type's messages; true when it is done.
  virtual bool processMsg(CConnection* cc) = 0;
  virtual void destroy() { delete this; }
  virtual int getType() const = 0;
  virtual const char* description() const = 0;
};

class CSecurityNone : public CSecurity {
 public:
  bool processMsg(CConnection*) override { return true; }
  int getType() const override { return 1; }
  const char* description() const override { return "No Encryption"; }
};

inline constexpr int secTypeInvalid = 0;
inline constexpr int secTypeNone = 1;
inline constexpr int secTypeVncAuth = 2;

// "None", "VncAuth", "RA2", "RA2ne", "SSPI", "SSPIne"; "[unknown secType]"
// for every other number.
const char* securityTypeName(int num);

}  // namespace rfb
