#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include "database.h"
#include "error.h"
#include "oauthconfig.h"
#include "secretstore.h"

namespace qlt::mail {

// One row of メールアカウント, the password and client secret in clear.
// Values stay as stored (NULL included) so that the accounts screen shows
// them as they are.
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
    QVariant authMethod;  // AuthMethod; NULL: password
    QVariant provider;    // OAuthProvider
    QVariant tenant;
    QVariant authorizationUrl;
    QVariant tokenUrl;
    QVariant deviceUrl;
    QVariant clientId;
    QVariant scopes;
    QVariant secretPlace;  // SecretPlace; NULL: the password in the row
    QString clientSecret;

    bool usesOAuth() const { return authMethod.toInt() == 1; }
    SecretPlace place() const;
    // Where its tokens and client secret go: never the row.
    SecretPlace tokenPlace() const {
        return place() == SecretPlace::Database ? SecretPlace::Keyring : place();
    }
    // The sign-in settings, the provider's preset applied.
    OAuthConfig oauthConfig() const;
};

// Names a secret of an account in the keyring or the secret file: the
// control database's path and the account's ID, so that two working
// folders never share one.
QString SecretKey(const db::Connection& control, const QVariant& accountId, const QString& what);
inline QString PasswordSecret() { return QStringLiteral("password"); }
inline QString RefreshTokenSecret() { return QStringLiteral("refresh-token"); }
inline QString ClientSecretSecret() { return QStringLiteral("client-secret"); }

// The stored POP3 accounts: read by the accounts screen and the command-line
// receiver, written by the screen. Widget-free; every value is bound.
class AccountStore final {
public:
    // Without secrets, only accounts that keep their password in the row can
    // be read and written whole.
    explicit AccountStore(db::Connection& control, SecretStore* secrets = nullptr)
        : control_(control), secrets_(secrets) {}

    bool list(QList<Account>* out, Error* error) const;
    // By ID when key is a whole number, else by アカウント名; *found tells.
    bool find(const QString& key, Account* out, bool* found, Error* error) const;
    // A new account with the delivered defaults (port 110, kept on the
    // server); its row as stored in *out.
    bool add(Account* out, Error* error);
    // Writes every field of account but the ID; the password scrambled in
    // the row, or into the keyring or secret file with the row's password
    // emptied; the client secret never in the row. *out gets the row as
    // stored. *found is false when no row has the ID.
    bool update(const Account& account, Account* out, bool* found, Error* error);
    // The row and the account's secrets.
    bool remove(qint64 id, Error* error);

private:
    bool readSecrets(Account* account, Error* error) const;

    db::Connection& control_;
    SecretStore* secrets_;
};

}  // namespace qlt::mail
