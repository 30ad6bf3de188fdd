/*
 * Gathers writes and commits them together. It opens one settings object per distinct key and
 * refuses everything if any key is unwritable. It then records each name's earlier value, writes
 * every value and syncs all keys. If any sync fails, it reopens the keys and puts each earlier
 * value back, or removes the name if it had none.
 */
#include "registrywrites.h"

#include "platform/registry.h"

#include <QDebug>
#include <QSettings>
#include <QVariant>

#include <map>
#include <memory>

namespace {

using Keys = std::map<QString, std::unique_ptr<QSettings>>;

// Syncs every key even after one has failed, so that each failure is logged; returns false if any
// key failed.
bool syncAll(const Keys &keys)
{
    bool ok = true;
    for (const auto &key : keys) {
        key.second->sync();
        if (key.second->status() != QSettings::NoError) {
            qDebug() << "registration failed:" << key.second->fileName() << key.second->status();
            ok = false;
        }
    }
    return ok;
}

} // namespace

RegistryWrites::RegistryWrites(Opener open) : m_open(std::move(open))
{
    if (!m_open)
        m_open = [](const QString &key) { return Platform::openRegistryKey(key); };
}

void RegistryWrites::set(const QString &key, const QString &name, const QString &value)
{
    m_writes.append({key, name, value});
}

bool RegistryWrites::commit()
{
    // A key object keeps its first error for good: each pass opens its own.
    const auto openKeys = [this] {
        Keys keys;
        for (const Write &write : qAsConst(m_writes)) {
            // Only the first write to a key opens it, and later writes to that key share the same
            // object.
            if (!keys.count(write.key))
                keys[write.key].reset(m_open(write.key));
        }
        return keys;
    };

    const Keys keys = openKeys();
    for (const auto &key : keys) {
        // This check runs before any value is set, so an unwritable key leaves every key
        // untouched.
        if (!key.second->isWritable()) {
            qDebug() << "registration failed: cannot write" << key.first;
            return false;
        }
    }
    QVector<QVariant> before; // a null value where there was none
    for (const Write &write : qAsConst(m_writes)) {
        QSettings *key = keys.at(write.key).get();
        // A name that was absent is recorded as an invalid QVariant, so the rollback removes it
        // rather than writing an empty value.
        before.append(key->contains(write.name) ? key->value(write.name) : QVariant());
        key->setValue(write.name, write.value);
    }
    if (syncAll(keys))
        return true;

    const Keys again = openKeys();
    for (int i = 0; i < m_writes.size(); ++i) {
        QSettings *key = again.at(m_writes.at(i).key).get();
        if (before.at(i).isValid())
            key->setValue(m_writes.at(i).name, before.at(i));
        else
            key->remove(m_writes.at(i).name);
    }
    qDebug() << "registration put back:" << syncAll(again);
    return false;
}
