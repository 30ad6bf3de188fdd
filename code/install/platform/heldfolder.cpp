#include "heldfolder.h"

namespace Platform {

HeldFolder::HeldFolder() = default;

HeldFolder::~HeldFolder()
{
    release();
}

bool HeldFolder::isHeld() const
{
    return !m_path.isEmpty();
}

} // namespace Platform
