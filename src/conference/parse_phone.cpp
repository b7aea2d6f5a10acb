/*
 * Supplies the phone command family as a stub that declines commands by returning false.
 */
#include "conference/confparse.h"

namespace confparse {

bool ParsePhoneFamily(const ParseContext&) { return false; }

}  // namespace confparse
