#ifndef SURVEYREASONS_H
#define SURVEYREASONS_H

#include <QByteArray>
#include <QVector>

// The reasons a survey answer gives ({"rows":[{"id":N}, ...]}): each id
// once, in the order given, at most maxReasons of them; a row whose id is no
// whole number from 0 up counts for none. 0 is the free text's "other".
// Read once, as the answer is kept, so that the dashboard counts ids
// without reading any answer again.
QVector<int> surveyReasonIds(const QByteArray &answer);

// As the store keeps them: "3,1,0".
QByteArray joinReasonIds(const QVector<int> &ids);
QVector<int> splitReasonIds(const QByteArray &text);

constexpr int maxReasons = 16; // the survey offers five

#endif // SURVEYREASONS_H
