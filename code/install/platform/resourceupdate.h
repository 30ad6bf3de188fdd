#ifndef LOOMI_PLATFORM_RESOURCEUPDATE_H
#define LOOMI_PLATFORM_RESOURCEUPDATE_H

#include <QByteArray>
#include <QString>

#include <memory>

namespace Platform {

// Changes resources of an executable file in one go: open it, name the
// resources to replace or add, then commit. Until the commit succeeds the
// file stays exactly as it was.
class ResourceUpdate
{
public:
    explicit ResourceUpdate(const QString &executable);
    ~ResourceUpdate();
    ResourceUpdate(const ResourceUpdate &) = delete;
    ResourceUpdate &operator=(const ResourceUpdate &) = delete;

    bool isOpen() const;
    bool update(quint16 type, quint16 name, quint16 language, const QByteArray &data);
    bool commit();
    QString errorString() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Platform

#endif // LOOMI_PLATFORM_RESOURCEUPDATE_H
