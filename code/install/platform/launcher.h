#ifndef LOOMI_PLATFORM_LAUNCHER_H
#define LOOMI_PLATFORM_LAUNCHER_H

#include <QString>

namespace Platform {

// Starts an installed program on its own, detached from this process, the
// way the user's shell would. Its outcome is not reported.
void openProgram(const QString &path);

} // namespace Platform

#endif // LOOMI_PLATFORM_LAUNCHER_H
