// Implementation notes: manifests are written for Windows, so a backslash in
// them is a separator here too; no installed file has one in its name.

#include "paths.h"

namespace Platform {

QString localFileName(const QString &path)
{
    QString local = path;
    local.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return local;
}

} // namespace Platform
