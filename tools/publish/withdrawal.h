#ifndef WITHDRAWAL_H
#define WITHDRAWAL_H

#include <QString>

// Withdraws a published version: its marker (ReleaseLayout::withdrawnName)
// makes the servers answer 410 for its manifest and files from then on.
// Nothing of the version is removed, so its number stays taken: it is
// never published again, and a cache that holds its files holds what was
// signed. Only a version published in releases is withdrawn; one that is
// already stays as it is.
class Withdrawal
{
public:
    enum class Result { Withdrawn, AlreadyWithdrawn, Failed };

    static Result withdraw(const QString &releases, const QString &version, QString *error);
};

#endif // WITHDRAWAL_H
