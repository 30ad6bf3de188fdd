#include "digest.h"

namespace Platform {

QByteArray Digest::hash(Algorithm algorithm, const QByteArray &data)
{
    Digest digest(algorithm);
    digest.addData(data);
    return digest.result();
}

} // namespace Platform
