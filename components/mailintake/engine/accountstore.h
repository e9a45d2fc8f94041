#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include "database.h"
#include "error.h"

namespace qlt::mail {

// One row of メールアカウント, the password in clear. Values stay as stored
// (NULL included) so that the accounts screen shows them as they are.
struct Account {
    QVariant id;
    QVariant name;
    QVariant server;
    QVariant port;
    QVariant userId;
    QString password;
    QVariant deleteFromServer;
    QVariant security;  // NULL: by the port
    QVariant caFile;
};

// The stored POP3 accounts: read by the accounts screen and the command-line
// receiver, written by the screen. Widget-free; every value is bound.
class AccountStore final {
public:
    explicit AccountStore(db::Connection& control) : control_(control) {}

    bool list(QList<Account>* out, Error* error) const;
    // By ID when key is a whole number, else by アカウント名; *found tells.
    bool find(const QString& key, Account* out, bool* found, Error* error) const;
    // A new account with the delivered defaults (port 110, kept on the
    // server); its row as stored in *out.
    bool add(Account* out, Error* error);
    // Writes every field of account but the ID, the password scrambled; *out
    // gets the row as stored. *found is false when no row has the ID.
    bool update(const Account& account, Account* out, bool* found, Error* error);
    bool remove(qint64 id, Error* error);

private:
    db::Connection& control_;
};

}  // namespace qlt::mail
