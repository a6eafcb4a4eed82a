/*
 * Copies every account from an SQLite file into a PostgreSQL store. A name already taken in the
 * destination is skipped and recorded, and copying stops at the first failure. `copied` counts the
 * accounts written before any failure.
 */
#include "CopyAccounts.h"

#include "PostgresAccountStore.h"
#include "SqliteAccountStore.h"

#include <QFileInfo>

namespace chat::server {

CopyReport CopyAccounts(const QString& sqliteFile, const QString& accountsUrl) {
    CopyReport report;
    // Opening a missing file would create an empty database, and "copied 0" would hide
    // a typing error.
    if (!QFileInfo(sqliteFile).isFile()) {
        report.error = QStringLiteral("%1 is not a file").arg(sqliteFile);
        return report;
    }
    SqliteAccountStore from;
    if (!from.Open(sqliteFile.toStdString())) {
        report.error = QString::fromStdString(from.lastError());
        return report;
    }
    PostgresAccountStore to;
    if (!to.Open(accountsUrl.toStdString())) {
        report.error = QString::fromStdString(to.lastError());
        return report;
    }
    // Returning false stops ForEach; the destination's error is recorded first.
    const bool read = from.ForEach([&](const Account& account) {
        switch (to.Create(account)) {
        case AccountStore::CreateResult::Created:
            ++report.copied;
            return true;
        case AccountStore::CreateResult::Taken:
            report.skipped.push_back(account.name);
            return true;
        case AccountStore::CreateResult::Failed:
            break;
        }
        report.error = QString::fromStdString(to.lastError());
        return false;
    });
    // ForEach failed while the callback set no error, so the fault lies in reading the SQLite
    // file.
    if (!read && report.error.isEmpty())
        report.error = QString::fromStdString(from.lastError());
    return report;
}

}  // namespace chat::server
