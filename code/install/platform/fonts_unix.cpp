// Implementation notes: the product asks for "Microsoft Yahei" (and, in style
// sheets, its Chinese name). Neither exists here, so both are mapped to
// WenQuanYi Micro Hei, which the project installs, so that Chinese texts
// render instead of empty boxes.

#include "fonts.h"

#include <QFont>
#include <QString>

namespace Platform {

void prepareFonts()
{
    const QString installed = QStringLiteral("WenQuanYi Micro Hei");
    QFont::insertSubstitution(QStringLiteral("Microsoft Yahei"), installed);
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), installed);
}

} // namespace Platform
