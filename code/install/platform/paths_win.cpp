// Implementation notes: Windows takes both separators as they are.

#include "paths.h"

namespace Platform {

QString localFileName(const QString &path)
{
    return path;
}

} // namespace Platform
