#ifndef LOOMI_PLATFORM_PROCESSES_H
#define LOOMI_PLATFORM_PROCESSES_H

#include <QString>

namespace Platform {

// Whether a process whose image name is exactly imageName ("3dsmax.exe")
// runs. Gives up, answering false, after msecs milliseconds.
bool isImageRunning(const QString &imageName, int msecs = 30000);

// Ends every process with that image name at once, waiting at most msecs
// milliseconds; logs what the system reported.
void killImage(const QString &imageName, int msecs = 30000);

// Whether a process runs a program that lies inside folder (at any depth),
// as far as this program may see; a folder in use is not removed.
bool isRunningFrom(const QString &folder);

} // namespace Platform

#endif // LOOMI_PLATFORM_PROCESSES_H
