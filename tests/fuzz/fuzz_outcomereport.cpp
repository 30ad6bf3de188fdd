// Feeds arbitrary bodies to the server's reader of outcome reports, to its
// reader of a survey answer's reasons, and to the dashboard as the reasons
// an answer gives and as their names, past the
// check of repeated keys that every post passes first: a report is taken
// whole and reads back as it was written, nothing a client posted breaks
// the page or its exports, and no memory is lost on any of it.
#include "dashboard.h"
#include "repeatedkeys.h"
#include "surveyreasons.h"
#include "updateoutcome.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    if (hasRepeatedKeys(body))
        return 0; // the server answers 400 unread
    QVector<Store::Outcome> outcomes;
    if (const std::optional<UpdateOutcome> outcome = UpdateOutcome::fromJson(body)) {
        const std::optional<UpdateOutcome> again = UpdateOutcome::fromJson(outcome->toJson());
        if (!again || again->toJson() != outcome->toJson())
            std::abort();
        outcomes.append({0, *outcome});
    }
    const QVector<int> ids = surveyReasonIds(body);
    QHash<int, QString> names;
    for (int id : ids)
        names.insert(id, QString::fromUtf8(body.left(40)));
    const Dashboard dashboard(outcomes, {{0, ids}, {86400 * 40, ids}}, names);
    if (dashboard.page().isEmpty())
        std::abort();
    for (const Dashboard::Table &table : dashboard.tables())
        dashboard.csv(table.name);
    return 0;
}
