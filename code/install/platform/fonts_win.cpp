// Implementation notes: Windows ships the product's font, nothing to map.

#include "fonts.h"

namespace Platform {

void prepareFonts() { }

} // namespace Platform
