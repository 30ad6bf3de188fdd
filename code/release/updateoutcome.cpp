/*
 * Turns an update run's outcome into a compact JSON report and reads such a report back, refusing
 * it whole when any member is off. toJson() writes cause and detail only for a failed run.
 * fromJson() accepts only the nine known names and checks the versions, the result and its cause.
 * It then bounds the time and the three byte counts, returning nullopt at the first failure.
 */
#include "updateoutcome.h"

#include "releaseversion.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace {

// Far beyond any real run, so that no one report can outweigh the rest.
const double maxSeconds = 7 * 24 * 3600.0;
const double maxBytes = double(qint64(1) << 40); // a terabyte

// A kind's name: a few words of lower-case letters and digits, one blank
// between two, as the updater writes them.
bool isKindName(const QString &name)
{
    // "download failed" passes; "", " x", "x ", "a  b" and "Failed" do not, nor anything over
    // maxNameLength characters.
    if (name.isEmpty() || name.size() > UpdateOutcome::maxNameLength || name.startsWith(QLatin1Char(' '))
        || name.endsWith(QLatin1Char(' ')) || name.contains(QLatin1String("  ")))
        return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                || c == QLatin1Char(' ');
    });
}

bool readCount(const QJsonValue &value, qint64 *count)
{
    // Negative, fractional (1.5) or above-maxBytes numbers are refused. That bound lies far below
    // 2^53, so the cast to qint64 is exact.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || !(number >= 0) || number > maxBytes || std::floor(number) != number)
        return false;
    *count = qint64(number);
    return true;
}

} // namespace

QByteArray UpdateOutcome::toJson() const
{
    // Seconds are kept to a tenth: 12.34 becomes round(123.4) / 10 = 12.3. Counts go out as
    // doubles, as JSON numbers are.
    QJsonObject report{{QStringLiteral("from"), from},
                       {QStringLiteral("to"), to},
                       {QStringLiteral("result"), installed ? QStringLiteral("installed") : QStringLiteral("failed")},
                       {QStringLiteral("seconds"), std::round(seconds * 10) / 10},
                       {QStringLiteral("copied"), double(bytesCopied)},
                       {QStringLiteral("patched"), double(bytesPatched)},
                       {QStringLiteral("downloaded"), double(bytesDownloaded)}};
    if (!installed) {
        report.insert(QStringLiteral("cause"), cause);
        if (!detail.isEmpty())
            report.insert(QStringLiteral("detail"), detail);
    }
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

std::optional<UpdateOutcome> UpdateOutcome::fromJson(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject report = document.object();
    static const QStringList names = {
            QStringLiteral("from"),   QStringLiteral("to"),      QStringLiteral("result"),
            QStringLiteral("cause"),  QStringLiteral("detail"),  QStringLiteral("seconds"),
            QStringLiteral("copied"), QStringLiteral("patched"), QStringLiteral("downloaded")};
    // Any name outside the nine known ones refuses the report.
    for (auto it = report.begin(); it != report.end(); ++it) {
        if (!names.contains(it.key()))
            return std::nullopt;
    }
    UpdateOutcome outcome;
    const QJsonValue from = report.value(QStringLiteral("from"));
    const QJsonValue to = report.value(QStringLiteral("to"));
    const QJsonValue result = report.value(QStringLiteral("result"));
    const QJsonValue cause = report.value(QStringLiteral("cause"));
    const QJsonValue detail = report.value(QStringLiteral("detail"));
    const QJsonValue seconds = report.value(QStringLiteral("seconds"));
    if (!from.isString() || !to.isString() || !result.isString() || !seconds.isDouble())
        return std::nullopt;
    outcome.from = from.toString();
    outcome.to = to.toString();
    // A version is short: isReleaseVersion() takes digits of any length.
    if ((!outcome.from.isEmpty() && !isReleaseVersion(outcome.from)) || !isReleaseVersion(outcome.to)
        || outcome.from.size() > 32 || outcome.to.size() > 32)
        return std::nullopt;
    if (result.toString() == QLatin1String("installed"))
        outcome.installed = true;
    else if (result.toString() != QLatin1String("failed"))
        return std::nullopt;
    // "installed" requires cause and detail to be absent; "failed" requires a cause and allows a
    // detail.
    if (outcome.installed != cause.isUndefined() || (outcome.installed && !detail.isUndefined()))
        return std::nullopt;
    if (!outcome.installed) {
        if (!cause.isString() || !isKindName(cause.toString()))
            return std::nullopt;
        if (!detail.isUndefined() && (!detail.isString() || !isKindName(detail.toString())))
            return std::nullopt;
        outcome.cause = cause.toString();
        // An absent detail gives an empty string here.
        outcome.detail = detail.toString();
    }
    outcome.seconds = seconds.toDouble() + 0.0; // -0 is 0
    if (!(outcome.seconds >= 0) || outcome.seconds > maxSeconds)
        return std::nullopt;
    // All three counts must be present: an absent member is not a double and fails readCount().
    if (!readCount(report.value(QStringLiteral("copied")), &outcome.bytesCopied)
        || !readCount(report.value(QStringLiteral("patched")), &outcome.bytesPatched)
        || !readCount(report.value(QStringLiteral("downloaded")), &outcome.bytesDownloaded))
        return std::nullopt;
    return outcome;
}
