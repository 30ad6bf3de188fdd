#ifndef TESTSETTINGS_H
#define TESTSETTINGS_H

#include <QString>
#include <QtGlobal>

// Settings that the tests and the demo give through the environment: the
// update server's address and the transfers' limits. A build to ship reads
// none of them and keeps its own.
namespace TestSettings {

// A positive whole number from the environment, or the fallback.
inline qint64 limit(const char *name, qint64 fallback)
{
#ifdef LOOMI_RELEASE_BUILD
    Q_UNUSED(name)
    return fallback;
#else
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
#endif
}

// A text from the environment, or the fallback when it is not set or empty.
inline QString text(const char *name, const QString &fallback)
{
#ifdef LOOMI_RELEASE_BUILD
    Q_UNUSED(name)
    return fallback;
#else
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
#endif
}

} // namespace TestSettings

#endif // TESTSETTINGS_H
