#include "folderhandle.h"

#include <utility>

namespace Platform {

FolderHandle::~FolderHandle()
{
    close();
}

FolderHandle::FolderHandle(FolderHandle &&other) noexcept
    : m_handle(std::exchange(other.m_handle, 0)), m_open(std::exchange(other.m_open, false))
{
}

FolderHandle &FolderHandle::operator=(FolderHandle &&other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, 0);
        m_open = std::exchange(other.m_open, false);
    }
    return *this;
}

bool FolderHandle::isOpen() const
{
    return m_open;
}

} // namespace Platform
