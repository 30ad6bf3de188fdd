#ifndef DASHBOARD_H
#define DASHBOARD_H

#include "store.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

// What the vendor reads of the store: updates per version and result, the
// causes of failures, the time an update takes, where its bytes came from
// and the survey's reasons by month, each a table, shown as one page with an SVG chart for each, or
// exported as CSV. Everything shown is escaped: the reasons' texts are the
// vendor's, the rest was checked as it came, and nothing is trusted twice.
class Dashboard
{
public:
    struct Table
    {
        QString name;  // of its CSV file: "updates", ...
        QString title; // a heading
        QStringList columns;
        QVector<QVariantList> rows; // QString, qint64 or double cells
        QVector<int> charted;       // the columns drawn, stacked, against the text columns
        QStringList colours = {};   // theirs, in order; else the dashboard's own
    };

    // reasonNames: the service's reasons by id, to name the ids that the
    // answers give.
    Dashboard(const QVector<Store::Outcome> &outcomes, const QVector<Store::Reasons> &answers,
              const QHash<int, QString> &reasonNames);

    const QVector<Table> &tables() const { return m_tables; }
    QByteArray page() const;
    // The table of that name as CSV, or an empty array when there is none.
    QByteArray csv(const QString &name) const;

private:
    Table updates(const QVector<Store::Outcome> &outcomes) const;
    Table causes(const QVector<Store::Outcome> &outcomes) const;
    Table durations(const QVector<Store::Outcome> &outcomes) const;
    Table bytes(const QVector<Store::Outcome> &outcomes) const;
    Table reasonsByMonth(const QVector<Store::Reasons> &answers) const;

    QHash<int, QString> m_reasonNames;
    QString m_summary;
    QDateTime m_made; // the figures' time
    QVector<Table> m_tables;
};

#endif // DASHBOARD_H
