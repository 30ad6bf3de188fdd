// Implementation notes: the forms were drawn on Windows' native style, which
// frames check boxes visibly; placeholders are dimmed as everywhere.

#include "look.h"

namespace Platform {

void prepareLook(QApplication *application)
{
    dimPlaceholders(application);
}

} // namespace Platform
