/*
 * Reads, creates, updates and deletes mail account rows in the control database's メールアカウント table,
 * and keeps each account's secrets either in the row, with the password scrambled, or in a secrets
 * store. Keys in that store join the control file's absolute path, the account ID and the secret's
 * name. Read maps a row into an Account, and readSecrets then fills the password and client secret
 * from the store when the account's place is not Database or it uses OAuth. update writes the
 * secrets before it saves the row; remove deletes the row before clearing the secrets.
 */
#include "accountstore.h"

#include <QFileInfo>

#include "scramble.h"

namespace qlt::mail {

namespace {

// Written by add so a new row's text columns start as empty strings rather than NULL.
const QString kEmpty = QStringLiteral("");

Account Read(const db::Recordset& rs) {
    Account a;
    a.id = rs.value(QStringLiteral("ID"));
    a.name = rs.value(QStringLiteral("アカウント名"));
    a.server = rs.value(QStringLiteral("POP3サーバ"));
    a.port = rs.value(QStringLiteral("POP3ポート"));
    a.userId = rs.value(QStringLiteral("ユーザID"));
    // For an account whose password lives in the secrets store, the row holds a scrambled empty
    // string and readSecrets replaces this value.
    a.password = UnscramblePassword(rs.value(QStringLiteral("パスワード")).toString());
    a.deleteFromServer = rs.value(QStringLiteral("サーバから削除"));
    // A file from before these columns reads them as NULL.
    a.security = rs.value(QStringLiteral("接続の保護"));
    a.caFile = rs.value(QStringLiteral("CAファイル"));
    a.authMethod = rs.value(QStringLiteral("認証方式"));
    a.provider = rs.value(QStringLiteral("OAuthプロバイダ"));
    a.tenant = rs.value(QStringLiteral("テナント"));
    a.authorizationUrl = rs.value(QStringLiteral("認可URL"));
    a.tokenUrl = rs.value(QStringLiteral("トークンURL"));
    a.deviceUrl = rs.value(QStringLiteral("デバイス認可URL"));
    a.clientId = rs.value(QStringLiteral("クライアントID"));
    a.scopes = rs.value(QStringLiteral("スコープ"));
    a.secretPlace = rs.value(QStringLiteral("秘密の保管先"));
    return a;
}

// Returns false so callers can return its result directly.
bool NoSecrets(Error* error) {
    SetError(error, -1,
             QStringLiteral("パスワードの保管先 (キーリングまたはファイル) を使えません。"));
    return false;
}

}  // namespace

SecretPlace Account::place() const {
    bool ok = false;
    const int value = secretPlace.toInt(&ok);
    // Only 1 and 2 name a store; NULL, text, 0 or e.g. 3 all fall back to Database.
    return ok && value >= 1 && value <= 2 ? SecretPlace(value) : SecretPlace::Database;
}

OAuthConfig Account::oauthConfig() const {
    OAuthConfig c;
    bool ok = false;
    const int value = provider.toInt(&ok);
    // Values outside 0 to 2, or a NULL column, fall back to Microsoft.
    c.provider = ok && value >= 0 && value <= 2 ? OAuthProvider(value) : OAuthProvider::Microsoft;
    c.tenant = tenant.toString();
    c.authorizationUrl = authorizationUrl.toString();
    c.tokenUrl = tokenUrl.toString();
    c.deviceUrl = deviceUrl.toString();
    c.clientId = clientId.toString();
    // Taken from the field readSecrets fills, not from the row.
    c.clientSecret = clientSecret;
    c.scopes = scopes.toString();
    return WithPreset(c);
}

QString SecretKey(const db::Connection& control, const QVariant& accountId, const QString& what) {
    // Because the absolute path is part of the key, account 3 in two different control files gets
    // two different keys.
    return QFileInfo(control.path()).absoluteFilePath() + QStringLiteral("#") +
           accountId.toString() + u'/' + what;
}

bool AccountStore::readSecrets(Account* account, Error* error) const {
    const SecretPlace place = account->place();
    const bool keyed = place != SecretPlace::Database;
    // An account with everything in the row needs nothing from the store and succeeds even when no
    // store is set.
    if (!keyed && !account->usesOAuth()) return true;
    if (!secrets_) return NoSecrets(error);
    // The client secret of an account whose password stays in the row goes
    // to the keyring all the same.
    const SecretPlace secretsPlace = keyed ? place : SecretPlace::Keyring;
    QString text;
    if (keyed) {
        // The password is read first; a failure puts the store's message into error and skips the
        // client secret.
        if (!secrets_->read(place, SecretKey(control_, account->id, PasswordSecret()),
                            &account->password, &text))
            return SetError(error, -1, text), false;
    }
    if (!secrets_->read(secretsPlace, SecretKey(control_, account->id, ClientSecretSecret()),
                        &account->clientSecret, &text))
        return SetError(error, -1, text), false;
    return true;
}

bool AccountStore::list(QList<Account>* out, Error* error) const {
    // out is cleared first, so on a failed secret read it holds only the accounts read before that
    // row.
    out->clear();
    db::Recordset rs;
    if (!rs.open(control_, QStringLiteral("SELECT * FROM メールアカウント"), error)) return false;
    for (; !rs.eof(); rs.moveNext()) {
        Account a = Read(rs);
        if (!readSecrets(&a, error)) return false;
        out->append(a);
    }
    return true;
}

bool AccountStore::find(const QString& key, Account* out, bool* found, Error* error) const {
    bool numeric = false;
    // A key that parses as an int is looked up as an ID, so "12" never finds an account named
    // "12".
    const int id = key.toInt(&numeric);
    db::Recordset rs;
    if (!rs.open(control_,
                 numeric ? QStringLiteral("SELECT * FROM メールアカウント WHERE ID = ?")
                         : QStringLiteral("SELECT * FROM メールアカウント WHERE アカウント名 = ?"),
                 {numeric ? QVariant(id) : QVariant(key)}, db::Recordset::Cursor::ForwardOnly,
                 error))
        return false;
    *found = !rs.eof();
    // No matching row returns true with found false and out untouched.
    if (*found) {
        *out = Read(rs);
        return readSecrets(out, error);
    }
    return true;
}

bool AccountStore::add(Account* out, Error* error) {
    db::Recordset rs;
    // The WHERE 1=0 query opens an empty, writable recordset to add the new row without reading
    // any existing ones.
    if (!rs.open(control_, QStringLiteral("SELECT * FROM メールアカウント WHERE 1=0"), {},
                 db::Recordset::Cursor::Keyset, error) ||
        !rs.addNew(error) || !rs.setValue(QStringLiteral("アカウント名"), kEmpty, error) ||
        !rs.setValue(QStringLiteral("POP3サーバ"), kEmpty, error) ||
        !rs.setValue(QStringLiteral("ユーザID"), kEmpty, error) ||
        !rs.setValue(QStringLiteral("パスワード"), kEmpty, error) ||
        !rs.setValue(QStringLiteral("POP3ポート"), 110, error) ||
        !rs.setValue(QStringLiteral("SMTPポート"), 25, error) ||
        !rs.setValue(QStringLiteral("サーバから削除"), 0, error) ||
        !rs.setValue(QStringLiteral("CAファイル"), kEmpty, error) || !rs.update(error))
        return false;
    *out = Read(rs);
    return true;
}

bool AccountStore::update(const Account& account, Account* out, bool* found, Error* error) {
    const SecretPlace place = account.place();
    const bool keyed = place != SecretPlace::Database;
    QString scrambled;
    // A keyed account's row gets a scrambled empty string, and a scrambling failure stops before
    // any row or secret is touched.
    if (!ScramblePassword(keyed ? QString() : account.password, &scrambled, error)) return false;
    // Refused before anything is written when a secret must be stored but no store is set.
    if ((keyed || !account.clientSecret.isEmpty()) && !secrets_) return NoSecrets(error);
    db::Recordset rs;
    if (!rs.open(control_, QStringLiteral("SELECT * FROM メールアカウント\rWHERE ID = ?"),
                 {account.id}, db::Recordset::Cursor::Keyset, error))
        return false;
    *found = !rs.eof();
    // A missing ID is not an error: true with found false and nothing written.
    if (!*found) return true;
    if (!rs.setValue(QStringLiteral("アカウント名"), account.name, error) ||
        !rs.setValue(QStringLiteral("POP3サーバ"), account.server, error) ||
        !rs.setValue(QStringLiteral("POP3ポート"), account.port, error) ||
        !rs.setValue(QStringLiteral("ユーザID"), account.userId, error) ||
        !rs.setValue(QStringLiteral("パスワード"), scrambled, error) ||
        !rs.setValue(QStringLiteral("サーバから削除"), account.deleteFromServer, error) ||
        !rs.setValue(QStringLiteral("接続の保護"), account.security, error) ||
        !rs.setValue(QStringLiteral("CAファイル"), account.caFile, error) ||
        !rs.setValue(QStringLiteral("認証方式"), account.authMethod, error) ||
        !rs.setValue(QStringLiteral("OAuthプロバイダ"), account.provider, error) ||
        !rs.setValue(QStringLiteral("テナント"), account.tenant, error) ||
        !rs.setValue(QStringLiteral("認可URL"), account.authorizationUrl, error) ||
        !rs.setValue(QStringLiteral("トークンURL"), account.tokenUrl, error) ||
        !rs.setValue(QStringLiteral("デバイス認可URL"), account.deviceUrl, error) ||
        !rs.setValue(QStringLiteral("クライアントID"), account.clientId, error) ||
        !rs.setValue(QStringLiteral("スコープ"), account.scopes, error) ||
        !rs.setValue(QStringLiteral("秘密の保管先"), account.secretPlace, error))
        return false;
    // The secrets before the row: a row that says "keyring" must never stand
    // beside a keyring without its password. A password moved out of the
    // row goes with this update.
    if (secrets_) {
        QString text, ignored;
        const SecretPlace secretsPlace = keyed ? place : SecretPlace::Keyring;
        const QString passwordKey = SecretKey(control_, account.id, PasswordSecret());
        const QString clientKey = SecretKey(control_, account.id, ClientSecretSecret());
        // Removing what is no longer needed is best effort: a keyring that
        // cannot be reached holds nothing the account still uses.
        if (keyed) {
            if (!secrets_->write(place, passwordKey, account.password, &text))
                return SetError(error, -1, text), false;
        } else {
            // The password is removed from the store when it now lives in the row, and the result
            // of that removal is ignored.
            secrets_->remove(passwordKey, &ignored);
        }
        if (!account.clientSecret.isEmpty()) {
            if (!secrets_->write(secretsPlace, clientKey, account.clientSecret, &text))
                return SetError(error, -1, text), false;
        } else {
            secrets_->remove(clientKey, &ignored);
        }
    }
    // The row is written last. If this fails, secrets written above stay in the store.
    if (!rs.update(error)) return false;
    *out = Read(rs);
    // Read gives only the row's password, which is empty for keyed accounts, so both secrets are
    // copied from the input.
    out->password = account.password;
    out->clientSecret = account.clientSecret;
    return true;
}

bool AccountStore::remove(qint64 id, Error* error) {
    // The row goes first, and a failed delete leaves the secrets as they were.
    if (!control_.execute(QStringLiteral("DELETE FROM メールアカウント\rWHERE ID = ?"), {id},
                          error))
        return false;
    if (!secrets_) return true;
    // The row is gone: a secret that cannot be removed now is of no use to
    // anyone, and no later account gets this ID.
    QString ignored;
    // All three secret names are removed, including the refresh token, which is not written
    // anywhere in this store.
    for (const QString& what : {PasswordSecret(), RefreshTokenSecret(), ClientSecretSecret()})
        secrets_->remove(SecretKey(control_, id, what), &ignored);
    return true;
}

}  // namespace qlt::mail
