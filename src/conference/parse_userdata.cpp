/*
 * Supplies the user-data command family as a stub that claims no command.
 */
#include "conference/confparse.h"

namespace confparse {

bool ParseUserDataFamily(const ParseContext&) { return false; }

}  // namespace confparse
