#include "dashboard.h"

#include "releaseversion.h"

#include <QDateTime>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace {

const char *const colours[] = {"#167ef1", "#d64545", "#2e9e44", "#e08a1e", "#8a4fd0", "#5a6b7d", "#19a3a3", "#b5487f"};
const int chartWidth = 720;
const int labelWidth = 200;
const int barHeight = 18;
const int rowHeight = 24;
const int maxRowsShown = 20; // of a table on the page

QString html(const QString &text)
{
    return text.toHtmlEscaped();
}

// One decimal, and three below 1: a small share of a megabyte still shows.
QString number(double value)
{
    return QString::number(value, 'f', value != 0 && qAbs(value) < 1 ? 3 : 1);
}

QString cellText(const QVariant &cell)
{
    if (cell.userType() == QMetaType::Double)
        return number(cell.toDouble());
    return cell.toString();
}

// A spreadsheet takes a cell that starts with one of these for a formula.
QString csvField(QString text)
{
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.at(0)))
        text.prepend(QLatin1Char('\''));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r')))
        text = QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return text;
}

// The value at fraction p of sorted values (nearest rank).
double percentile(const QVector<double> &sorted, double p)
{
    const int rank = int(std::ceil(p * sorted.size()));
    return sorted.at(qBound(0, rank - 1, sorted.size() - 1));
}

// A table's versions, the newest first (as numbers: 2.10 above 2.9).
template<typename Value>
QStringList newestFirst(const QMap<QString, Value> &byVersion)
{
    QStringList versions = byVersion.keys();
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return compareReleaseVersions(a, b) > 0; });
    return versions;
}

// A row's label: its text cells.
QString labelOf(const QVariantList &row)
{
    QStringList parts;
    for (const QVariant &cell : row) {
        if (cell.userType() == QMetaType::QString && !cell.toString().isEmpty())
            parts << cell.toString();
    }
    return parts.join(QStringLiteral(" · "));
}

QString colourOf(const Dashboard::Table &table, int series)
{
    return series < table.colours.size() ? table.colours.at(series) : QLatin1String(colours[series % 8]);
}

// Horizontal bars, one a row, the charted columns stacked in their colours,
// the total at the end: drawn to scale against the largest total.
QString chart(const Dashboard::Table &table)
{
    if (table.rows.isEmpty() || table.charted.isEmpty())
        return QString();
    double largest = 0;
    for (const QVariantList &row : table.rows) {
        double total = 0;
        for (int column : table.charted)
            total += row.at(column).toDouble();
        largest = std::max(largest, total);
    }
    // The legend, where there is more than one series: as many lines as
    // its names need, each name in a column of its own width.
    QString legend;
    int legendHeight = 0;
    if (table.charted.size() > 1) {
        int x = labelWidth;
        int y = 4;
        for (int i = 0; i < table.charted.size(); ++i) {
            const QString name = table.columns.at(table.charted.at(i)).left(24);
            const int width = 24 + 7 * int(name.size());
            if (x > labelWidth && x + width > chartWidth) {
                x = labelWidth;
                y += rowHeight;
            }
            legend += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"12\" height=\"12\" fill=\"%3\"/>"
                                     "<text x=\"%4\" y=\"%5\">%6</text>")
                              .arg(x)
                              .arg(y)
                              .arg(colourOf(table, i))
                              .arg(x + 16)
                              .arg(y + 11)
                              .arg(html(name));
            x += width;
        }
        legendHeight = y - 4 + rowHeight;
    }
    const int height = legendHeight + rowHeight * table.rows.size() + 4;
    const double scale = largest > 0 ? (chartWidth - labelWidth - 60) / largest : 0;
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" role=\"img\" "
                                 "aria-label=\"%3\">")
                          .arg(chartWidth)
                          .arg(height)
                          .arg(html(table.title))
            + legend;
    for (int r = 0; r < table.rows.size(); ++r) {
        const QVariantList &row = table.rows.at(r);
        const int y = legendHeight + r * rowHeight;
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>")
                       .arg(labelWidth - 8)
                       .arg(y + 15)
                       .arg(html(labelOf(row).left(28)));
        double x = labelWidth;
        double total = 0;
        for (int i = 0; i < table.charted.size(); ++i) {
            const double value = row.at(table.charted.at(i)).toDouble();
            total += value;
            if (value <= 0)
                continue;
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"><title>%6: %7"
                                  "</title></rect>")
                           .arg(x, 0, 'f', 1)
                           .arg(y + 3)
                           .arg(std::max(value * scale, 1.0), 0, 'f', 1)
                           .arg(barHeight)
                           .arg(colourOf(table, i))
                           .arg(html(table.columns.at(table.charted.at(i))), cellText(row.at(table.charted.at(i))));
            x += std::max(value * scale, 1.0);
        }
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\">%3</text>")
                       .arg(x + 6, 0, 'f', 1)
                       .arg(y + 15)
                       .arg(row.at(table.charted.first()).userType() == QMetaType::Double
                                    ? number(total)
                                    : QString::number(qint64(total)));
    }
    return svg + QStringLiteral("</svg>");
}

} // namespace

Dashboard::Dashboard(const QVector<Store::Outcome> &outcomes, const QVector<Store::Reasons> &answers,
                     const QHash<int, QString> &reasonNames)
    : m_reasonNames(reasonNames), m_made(QDateTime::currentDateTimeUtc())
{
    m_tables << updates(outcomes) << causes(outcomes) << durations(outcomes) << bytes(outcomes)
             << reasonsByMonth(answers);
    const qint64 installed = std::count_if(outcomes.cbegin(), outcomes.cend(),
                                           [](const Store::Outcome &row) { return row.outcome.installed; });
    m_summary = QStringLiteral("%1 updates reported, %2 installed; %3 survey answers.")
                        .arg(outcomes.size())
                        .arg(installed)
                        .arg(answers.size());
}

Dashboard::Table Dashboard::updates(const QVector<Store::Outcome> &outcomes) const
{
    struct Counts
    {
        qint64 installed = 0;
        qint64 failed = 0;
    };
    QMap<QString, Counts> byVersion;
    for (const Store::Outcome &row : outcomes) {
        Counts &counts = byVersion[row.outcome.to];
        ++(row.outcome.installed ? counts.installed : counts.failed);
    }
    const QStringList versions = newestFirst(byVersion);
    Table table{QStringLiteral("updates"),
                QStringLiteral("Updates per version and result"),
                {QStringLiteral("version"), QStringLiteral("installed"), QStringLiteral("failed"),
                 QStringLiteral("installed %")},
                {},
                {1, 2},
                {QStringLiteral("#2e9e44"), QStringLiteral("#d64545")}};
    for (const QString &version : versions) {
        const Counts counts = byVersion.value(version);
        table.rows.append({version, counts.installed, counts.failed,
                           100.0 * double(counts.installed) / double(counts.installed + counts.failed)});
    }
    return table;
}

Dashboard::Table Dashboard::causes(const QVector<Store::Outcome> &outcomes) const
{
    QMap<QPair<QString, QString>, qint64> counts;
    for (const Store::Outcome &row : outcomes) {
        if (!row.outcome.installed)
            ++counts[qMakePair(row.outcome.cause, row.outcome.detail)];
    }
    Table table{QStringLiteral("causes"),
                QStringLiteral("Causes of failures"),
                {QStringLiteral("cause"), QStringLiteral("detail"), QStringLiteral("failures")},
                {},
                {2}};
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        table.rows.append({it.key().first, it.key().second, it.value()});
    std::stable_sort(table.rows.begin(), table.rows.end(), [](const QVariantList &a, const QVariantList &b) {
        return a.at(2).toLongLong() > b.at(2).toLongLong();
    });
    return table;
}

Dashboard::Table Dashboard::durations(const QVector<Store::Outcome> &outcomes) const
{
    QMap<QString, QVector<double>> byVersion;
    for (const Store::Outcome &row : outcomes) {
        if (row.outcome.installed)
            byVersion[row.outcome.to].append(row.outcome.seconds);
    }
    const QStringList versions = newestFirst(byVersion);
    Table table{QStringLiteral("durations"),
                QStringLiteral("Seconds an update takes (installed ones)"),
                {QStringLiteral("version"), QStringLiteral("updates"), QStringLiteral("median"),
                 QStringLiteral("90th percentile"), QStringLiteral("longest")},
                {},
                {2}};
    for (const QString &version : versions) {
        QVector<double> seconds = byVersion.value(version);
        std::sort(seconds.begin(), seconds.end());
        table.rows.append(
                {version, qint64(seconds.size()), percentile(seconds, 0.5), percentile(seconds, 0.9), seconds.last()});
    }
    return table;
}

// The median update that installed, in MB: what came from this machine,
// what a patch made and what was fetched whole.
Dashboard::Table Dashboard::bytes(const QVector<Store::Outcome> &outcomes) const
{
    struct Ways
    {
        QVector<double> copied, patched, downloaded;
    };
    QMap<QString, Ways> byVersion;
    for (const Store::Outcome &row : outcomes) {
        if (!row.outcome.installed)
            continue;
        Ways &ways = byVersion[row.outcome.to];
        ways.copied.append(double(row.outcome.bytesCopied));
        ways.patched.append(double(row.outcome.bytesPatched));
        ways.downloaded.append(double(row.outcome.bytesDownloaded));
    }
    Table table{QStringLiteral("bytes"),
                QStringLiteral("Where an update's bytes come from (MB, median of the installed ones)"),
                {QStringLiteral("version"), QStringLiteral("updates"), QStringLiteral("copied"),
                 QStringLiteral("patched"), QStringLiteral("downloaded")},
                {},
                {2, 3, 4},
                {QStringLiteral("#5a6b7d"), QStringLiteral("#e08a1e"), QStringLiteral("#167ef1")}};
    const auto median = [](QVector<double> values) {
        std::sort(values.begin(), values.end());
        return percentile(values, 0.5) / 1e6;
    };
    for (const QString &version : newestFirst(byVersion)) {
        const Ways &ways = byVersion[version];
        table.rows.append({version, qint64(ways.copied.size()), median(ways.copied), median(ways.patched),
                           median(ways.downloaded)});
    }
    return table;
}

// Each answer counts once a month for every reason it gives; "other" is a
// reason of its own (its id 0).
Dashboard::Table Dashboard::reasonsByMonth(const QVector<Store::Reasons> &answers) const
{
    QMap<QString, QMap<int, qint64>> byMonth;
    QMap<QString, qint64> answerCount;
    QList<int> ids = m_reasonNames.keys();
    for (const Store::Reasons &answer : answers) {
        const QString month =
                QDateTime::fromSecsSinceEpoch(answer.received, Qt::UTC).toString(QStringLiteral("yyyy-MM"));
        ++answerCount[month];
        QMap<int, qint64> &counts = byMonth[month];
        for (int id : answer.ids) {
            if (!ids.contains(id) && id != 0)
                continue; // a reason the service no longer offers: not named, not counted
            ++counts[id];
        }
    }
    std::sort(ids.begin(), ids.end());
    ids.removeAll(0);
    ids.append(0);
    Table table{QStringLiteral("reasons"),
                QStringLiteral("The survey's reasons by month"),
                {QStringLiteral("month")},
                {},
                {}};
    for (int i = 0; i < ids.size(); ++i) {
        const int id = ids.at(i);
        table.columns << (id == 0 ? QStringLiteral("other") : m_reasonNames.value(id));
        table.charted << i + 1;
    }
    table.columns << QStringLiteral("answers");
    for (auto month = byMonth.cbegin(); month != byMonth.cend(); ++month) {
        QVariantList row{month.key()};
        for (int id : qAsConst(ids))
            row << month.value().value(id);
        row << answerCount.value(month.key());
        table.rows.append(row);
    }
    return table;
}

QByteArray Dashboard::csv(const QString &name) const
{
    for (const Table &table : m_tables) {
        if (table.name != name)
            continue;
        QStringList lines;
        QStringList header;
        for (const QString &column : table.columns)
            header << csvField(column);
        lines << header.join(QLatin1Char(','));
        for (const QVariantList &row : table.rows) {
            QStringList fields;
            for (const QVariant &cell : row)
                fields << csvField(cellText(cell));
            lines << fields.join(QLatin1Char(','));
        }
        return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
    }
    return QByteArray();
}

QByteArray Dashboard::page() const
{
    QString out = QStringLiteral(
            "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Updates and uninstalls</title>"
            "<style>body{font:14px sans-serif;margin:24px;color:#222}h1{font-size:20px}h2{font-size:16px;"
            "margin-top:28px}table{border-collapse:collapse;margin:8px 0}td,th{border:1px solid #ccc;padding:3px 8px}"
            "td.n{text-align:right}svg text{font:12px sans-serif;fill:#222}p.none{color:#777}</style></head><body>"
            "<h1>Updates and uninstalls</h1>");
    out += QStringLiteral("<p id=\"summary\">%1 As of %2 UTC.</p>")
                   .arg(html(m_summary), m_made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    for (const Table &whole : m_tables) {
        out += QStringLiteral("<section id=\"%1\"><h2>%2</h2>").arg(whole.name, html(whole.title));
        if (whole.rows.isEmpty()) {
            out += QStringLiteral("<p class=\"none\">Nothing yet.</p></section>");
            continue;
        }
        // The first rows (the newest versions, the most frequent causes);
        // the export has them all.
        Table table = whole;
        table.rows.resize(std::min(int(table.rows.size()), maxRowsShown));
        out += chart(table);
        out += QStringLiteral("<table><tr>");
        for (const QString &column : table.columns)
            out += QStringLiteral("<th>%1</th>").arg(html(column));
        out += QStringLiteral("</tr>");
        for (const QVariantList &row : table.rows) {
            out += QStringLiteral("<tr>");
            for (const QVariant &cell : row) {
                const bool number = cell.userType() != QMetaType::QString;
                out += QStringLiteral("<td%1>%2</td>")
                               .arg(number ? QStringLiteral(" class=\"n\"") : QString(), html(cellText(cell)));
            }
            out += QStringLiteral("</tr>");
        }
        out += QStringLiteral("</table><p>");
        if (whole.rows.size() > table.rows.size())
            out += QStringLiteral("%1 more rows in ").arg(whole.rows.size() - table.rows.size());
        out += QStringLiteral("<a href=\"/dashboard/%1.csv\">%1.csv</a></p></section>").arg(table.name);
    }
    return (out + QStringLiteral("</body></html>")).toUtf8();
}
