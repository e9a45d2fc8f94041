#include "accountstore.h"

#include "scramble.h"

namespace qlt::mail {

namespace {

const QString kEmpty = QStringLiteral("");

Account Read(const db::Recordset& rs) {
    Account a;
    a.id = rs.value(QStringLiteral("ID"));
    a.name = rs.value(QStringLiteral("アカウント名"));
    a.server = rs.value(QStringLiteral("POP3サーバ"));
    a.port = rs.value(QStringLiteral("POP3ポート"));
    a.userId = rs.value(QStringLiteral("ユーザID"));
    a.password = UnscramblePassword(rs.value(QStringLiteral("パスワード")).toString());
    a.deleteFromServer = rs.value(QStringLiteral("サーバから削除"));
    // A file from before these columns reads them as NULL.
    a.security = rs.value(QStringLiteral("接続の保護"));
    a.caFile = rs.value(QStringLiteral("CAファイル"));
    return a;
}

}  // namespace

bool AccountStore::list(QList<Account>* out, Error* error) const {
    out->clear();
    db::Recordset rs;
    if (!rs.open(control_, QStringLiteral("SELECT * FROM メールアカウント"), error)) return false;
    for (; !rs.eof(); rs.moveNext()) out->append(Read(rs));
    return true;
}

bool AccountStore::find(const QString& key, Account* out, bool* found, Error* error) const {
    bool numeric = false;
    const int id = key.toInt(&numeric);
    db::Recordset rs;
    if (!rs.open(control_,
                 numeric ? QStringLiteral("SELECT * FROM メールアカウント WHERE ID = ?")
                         : QStringLiteral("SELECT * FROM メールアカウント WHERE アカウント名 = ?"),
                 {numeric ? QVariant(id) : QVariant(key)}, db::Recordset::Cursor::ForwardOnly,
                 error))
        return false;
    *found = !rs.eof();
    if (*found) *out = Read(rs);
    return true;
}

bool AccountStore::add(Account* out, Error* error) {
    db::Recordset rs;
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
    QString scrambled;
    if (!ScramblePassword(account.password, &scrambled, error)) return false;
    db::Recordset rs;
    if (!rs.open(control_, QStringLiteral("SELECT * FROM メールアカウント\rWHERE ID = ?"),
                 {account.id}, db::Recordset::Cursor::Keyset, error))
        return false;
    *found = !rs.eof();
    if (!*found) return true;
    if (!rs.setValue(QStringLiteral("アカウント名"), account.name, error) ||
        !rs.setValue(QStringLiteral("POP3サーバ"), account.server, error) ||
        !rs.setValue(QStringLiteral("POP3ポート"), account.port, error) ||
        !rs.setValue(QStringLiteral("ユーザID"), account.userId, error) ||
        !rs.setValue(QStringLiteral("パスワード"), scrambled, error) ||
        !rs.setValue(QStringLiteral("サーバから削除"), account.deleteFromServer, error) ||
        !rs.setValue(QStringLiteral("接続の保護"), account.security, error) ||
        !rs.setValue(QStringLiteral("CAファイル"), account.caFile, error) || !rs.update(error))
        return false;
    *out = Read(rs);
    out->password = account.password;
    return true;
}

bool AccountStore::remove(qint64 id, Error* error) {
    return control_.execute(QStringLiteral("DELETE FROM メールアカウント\rWHERE ID = ?"), {id},
                            error);
}

}  // namespace qlt::mail
