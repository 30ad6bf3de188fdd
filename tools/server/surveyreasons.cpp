/*
 * Pulls the distinct reason ids from a survey answer's JSON rows and converts such lists to and
 * from comma-joined text.
 */
#include "surveyreasons.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

QVector<int> surveyReasonIds(const QByteArray &answer)
{
    QVector<int> ids;
    const QJsonArray rows = QJsonDocument::fromJson(answer).object().value(QStringLiteral("rows")).toArray();
    for (const QJsonValue &row : rows) {
        const QJsonValue id = row.toObject().value(QStringLiteral("id"));
        const double number = id.toDouble(-1);
        // Ids such as 2.5, -1, a string or a missing one are skipped; the 1e9 bound keeps the int
        // cast below in range.
        if (!id.isDouble() || number < 0 || number > 1e9 || std::floor(number) != number)
            continue;
        if (!ids.contains(int(number)))
            ids.append(int(number));
        if (ids.size() == maxReasons)
            break;
    }
    return ids;
}

QByteArray joinReasonIds(const QVector<int> &ids)
{
    QByteArrayList parts;
    for (int id : ids)
        parts << QByteArray::number(id);
    return parts.join(',');
}

QVector<int> splitReasonIds(const QByteArray &text)
{
    QVector<int> ids;
    for (const QByteArray &part : text.split(',')) {
        bool ok = false;
        const int id = part.toInt(&ok);
        // An empty text splits to one empty part, which fails toInt, so it gives no ids.
        if (ok)
            ids.append(id);
    }
    return ids;
}
