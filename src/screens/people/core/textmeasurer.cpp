/*
 * Defines the text measurer's defaulted destructor out of line.
 */
#include "screens/people/textmeasurer.h"

namespace people {

TextMeasurer::~TextMeasurer() = default;

}  // namespace people
