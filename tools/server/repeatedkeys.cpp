/*
 * Walks the text once, keeping a stack of the objects and arrays it is inside, and for each object
 * the keys seen so far and whether the next string is a key. A string is skipped whole, so braces,
 * commas and colons inside it never move the stack.
 */
#include "repeatedkeys.h"

#include <QSet>
#include <QVector>

bool hasRepeatedKeys(const QByteArray &json)
{
    struct Level
    {
        bool object = false;
        bool keyNext = false; // in an object: the next string is a key
        QSet<QByteArray> keys;
    };
    QVector<Level> levels;
    for (int i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (c == '{' || c == '[') {
            levels.append({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!levels.isEmpty())
                levels.removeLast();
        } else if (c == ',' && !levels.isEmpty()) {
            // After a comma in an object a key comes next; in an array the strings are values.
            levels.last().keyNext = levels.last().object;
        } else if (c == ':' && !levels.isEmpty()) {
            levels.last().keyNext = false;
        } else if (c == '"') {
            const int start = i + 1;
            bool escaped = false;
            for (++i; i < json.size() && json.at(i) != '"'; ++i) {
                if (json.at(i) == '\\') {
                    escaped = true;
                    ++i;
                }
            }
            if (levels.isEmpty() || !levels.last().keyNext)
                continue;
            Level &level = levels.last();
            const QByteArray key = json.mid(start, i - start);
            // In {"a":1,"a":2}, the second "a" comes after a comma, so it is read as a key and is
            // found in the set.
            if (escaped || level.keys.contains(key))
                return true;
            level.keys.insert(key);
            level.keyNext = false;
        }
    }
    return false;
}
