#ifndef REGISTRYWRITES_H
#define REGISTRYWRITES_H

#include <QString>
#include <QVector>

#include <functional>

class QSettings;

// Values written to several registry keys as one: all of them or none.
// Every key must take a write before any is written, and when a write fails
// all the same (a full disk, a hive that another program holds), what the
// other keys had is put back. Each failure is logged.
class RegistryWrites
{
public:
    // Opens a key anew, the caller's to delete: Platform::openRegistryKey
    // unless a test gives its own.
    using Opener = std::function<QSettings *(const QString &key)>;

    explicit RegistryWrites(Opener open = {});

    // name is "group/value" below the key.
    void set(const QString &key, const QString &name, const QString &value);
    // True when every value was written; false when none of them is.
    bool commit();

private:
    struct Write
    {
        QString key;
        QString name;
        QString value;
    };

    Opener m_open;
    QVector<Write> m_writes;
};

#endif // REGISTRYWRITES_H
