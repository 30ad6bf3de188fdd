#include "releaseversion.h"

#include <QRegularExpression>
#include <QStringList>

bool isReleaseVersion(const QString &version)
{
    static const QRegularExpression allowed(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return allowed.match(version).hasMatch();
}

int compareReleaseVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    // Without leading zeros, a longer number is the larger one, and numbers
    // of one length compare as their digits do.
    const auto number = [](const QStringList &parts, int i) {
        QString part = parts.value(i);
        while (part.startsWith(QLatin1Char('0')))
            part.remove(0, 1);
        return part;
    };
    for (int i = 0; i < std::max(left.size(), right.size()); ++i) {
        const QString x = number(left, i);
        const QString y = number(right, i);
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        if (const int order = x.compare(y))
            return order < 0 ? -1 : 1;
    }
    return 0;
}
