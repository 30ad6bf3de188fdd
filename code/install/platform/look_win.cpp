// Implementation notes: the forms were drawn on Windows' native style, which
// frames check boxes visibly and dims placeholder texts by itself.

#include "look.h"

namespace Platform {

void prepareLook(QApplication *)
{
}

} // namespace Platform
