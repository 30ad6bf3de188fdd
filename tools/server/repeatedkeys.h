#ifndef REPEATEDKEYS_H
#define REPEATEDKEYS_H

#include <QByteArray>

// Whether a JSON text gives a key twice in one object, or a key written
// with an escape (which could spell another key twice). Qt 5.15's
// QJsonDocument::fromJson() keeps the last value of a repeated key and
// loses the memory of the one it drops when that is an object or an array,
// so a long-running server must not let Qt read such a text from a client.
// Looks at the text's structure only: a text that is no JSON at all may
// still pass, for Qt to refuse.
bool hasRepeatedKeys(const QByteArray &json);

#endif // REPEATEDKEYS_H
