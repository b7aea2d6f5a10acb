/*
 * Keeps named settings in one process-wide linked list and converts them between text and typed
 * values. A parameter links itself in when constructed and out when destroyed, both under the
 * list's mutex. Once a parameter is immutable, its setters leave the value alone, and those that
 * return a result still report success. The text getters return a new copy, which the caller must
 * release with delete[].
 */
#include "rfb/configuration.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rdr/exception.h"
#include "rfb/logchannel.h"
#include "rfb/util.h"

namespace rfb {

static LogChannel vlog("Config");

Configuration* Configuration::global() {
  // Built on first use and not destroyed at exit, so parameters with static lifetime can register
  // and unregister in whatever order they are constructed.
  static Configuration* global = new Configuration("Global");
  return global;
}

VoidParameter::VoidParameter(const char* name_, const char* desc) : name(name_), description(desc) {
  Configuration* conf = Configuration::global();
  std::lock_guard<std::mutex> g(conf->mu_);
  // The link is set before the new head is stored, so a walk starting from head_ finds the rest of
  // the list behind it.
  _next = conf->head_.load();
  conf->head_.store(this);
}

VoidParameter::~VoidParameter() {
  Configuration* conf = Configuration::global();
  std::lock_guard<std::mutex> g(conf->mu_);
  // The head has no predecessor to relink, so it is handled apart from the search below.
  if (conf->head_.load() == this) {
    conf->head_.store(_next);
    return;
  }
  for (VoidParameter* p = conf->head_.load(); p; p = p->_next) {
    if (p->_next == this) {
      p->_next = _next;
      return;
    }
  }
}

// Bool

BoolParameter::BoolParameter(const char* name_, const char* desc, bool v)
    : VoidParameter(name_, desc), value(v), def_value(v) {}

bool BoolParameter::setParam(const char* v) {
  if (immutable) return true;
  if (!v) v = "";
  // Null and empty text both mean true, so naming a switch without a value turns it on.
  if (*v == '\0' || strcasecmp(v, "1") == 0 || strcasecmp(v, "on") == 0 || strcasecmp(v, "true") == 0 ||
      strcasecmp(v, "yes") == 0) {
    value = true;
  } else if (strcasecmp(v, "0") == 0 || strcasecmp(v, "off") == 0 || strcasecmp(v, "false") == 0 ||
             strcasecmp(v, "no") == 0) {
    value = false;
  } else {
    vlog.error("Bool parameter %s: invalid value '%s'", getName(), v);
    return false;
  }
  return true;
}

bool BoolParameter::setParam() {
  setParam(true);
  return true;
}

void BoolParameter::setParam(bool b) {
  if (immutable) return;
  value = b;
}

char* BoolParameter::defaultText() const { return copyText(def_value ? "1" : "0"); }
char* BoolParameter::valueText() const { return copyText(getValue() ? "1" : "0"); }

// Int

IntParameter::IntParameter(const char* name_, const char* desc, int v, int minv, int maxv)
    : VoidParameter(name_, desc), value(v), def_value(v), minValue(minv), maxValue(maxv) {}

bool IntParameter::setParam(const char* v) {
  if (immutable) return true;
  if (!v) return false;
  // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a valid number.
  errno = 0;
  char* endp = nullptr;
  // endp shows where parsing stopped: at v itself when there are no digits, and at the 'a' for
  // "12abc", which is refused too.
  const long long n = std::strtoll(v, &endp, 10);
  // A decimal number and nothing else, within the int range.
  if (endp == v || *endp != '\0' || errno == ERANGE || n < INT_MIN_VALUE || n > INT_MAX_VALUE) return false;
  return setParam(static_cast<int>(n));
}

bool IntParameter::setParam(int v) {
  if (immutable) return true;
  // A value outside the limits is refused, not clamped, and the old one stays.
  if (v < minValue || v > maxValue) return false;
  value = v;
  return true;
}

char* IntParameter::defaultText() const {
  // The longest int, -2147483648, needs 11 characters and a terminator, so 16 bytes are enough.
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d", def_value);
  return copyText(buf);
}

char* IntParameter::valueText() const {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d", getValue());
  return copyText(buf);
}

// String

StringParameter::StringParameter(const char* name_, const char* desc, const char* v)
    : VoidParameter(name_, desc), value(nullptr), def_value(v) {
  if (!v) {
    std::fprintf(stderr, "Default value <null> for %s not allowed\n", name_);
    throw rdr::Exception("Default value <null> not allowed");
  }
  value = copyText(v);
}

StringParameter::~StringParameter() { delete[] value; }

bool StringParameter::setParam(const char* v) {
  if (immutable) return true;
  if (!v) throw rdr::Exception("setParam(<null>) not allowed");
  // Copied before the old value is freed, so a failed allocation leaves the parameter as it was.
  char* copy = copyText(v);
  std::lock_guard<std::mutex> g(mu_);
  delete[] value;
  value = copy;
  return true;
}

char* StringParameter::defaultText() const { return copyText(def_value); }

char* StringParameter::valueText() const {
  // The lock covers the copying, so a setParam on another thread cannot free the text halfway
  // through.
  std::lock_guard<std::mutex> g(mu_);
  return copyText(value);
}

}  // namespace rfb
