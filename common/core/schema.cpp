#include "schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "databaseurl.h"

namespace qlt::db {

namespace {

FieldInfo Column(const QString& name, int type, int size) {
    FieldInfo f;
    f.name = name;
    f.type = type;
    f.definedSize = size;
    return f;
}

struct MenuRow {
    const char* group;
    int groupPos;
    int entryPos;
    const char* title;
    const char* uiId;
};

// Groups by position; every component reachable from the menu.
const MenuRow kMenu[] = {
    {"メール受信", 1, 1, "メール受信・アカウント設定", "01004"},
    {"メール受信", 1, 2, "振り分けられなかったメール", "01003"},
    {"データ", 2, 1, "データ検索・修正", "08104"},
    {"データ", 2, 2, "Excel 出力", "01002"},
    {"設定", 3, 1, "メールの種類の設定", "08101"},
    {"設定", 3, 2, "項目振分の設定", "01001"},
    {"設定", 3, 3, "テーブル設計", "01010"},
};

bool MakeFile(const QString& path, bool (*fill)(Connection&, Error*), Error* error) {
    // Built under a temporary name so an interrupted run never leaves a
    // half-made database under the real name.
    const QString temp = path + QStringLiteral(".new");
    QFile::remove(temp);
    if (!CreateDatabaseFile(temp, error)) return false;
    bool ok = false;
    {
        Connection c;
        ok = c.open(temp, error) && c.beginTrans(error) && fill(c, error) && c.commitTrans(error);
        c.close();
    }
    if (ok && !QFile::rename(temp, path)) {
        SetError(error, -1, QStringLiteral("ファイル '%1' を作成できません。").arg(path));
        ok = false;
    }
    if (!ok) QFile::remove(temp);
    return ok;
}

// The kept received mails and the runs that fetched them. Plain SQL that any
// engine with IF NOT EXISTS takes.
const char* const kMailStoreDdl[] = {
    "CREATE TABLE IF NOT EXISTS 受信回 (受信番号 INTEGER PRIMARY KEY AUTOINCREMENT, "
    "テーブル名 VARCHAR(255), 開始日時 DATETIME)",
    "CREATE TABLE IF NOT EXISTS 受信メール (連番 INTEGER PRIMARY KEY AUTOINCREMENT, "
    "テーブル名 VARCHAR(255), 受信番号 INTEGER, 受信日時 DATETIME, ID VARCHAR(255), "
    "メールの種類 INTEGER, 差出人 VARCHAR(255), 件名 VARCHAR(255), サイズ INTEGER, "
    "圧縮サイズ INTEGER, ハッシュ VARCHAR(64), 本文 BLOB)",
    "CREATE INDEX IF NOT EXISTS 受信メール_ハッシュ ON 受信メール (ハッシュ)",
    "CREATE INDEX IF NOT EXISTS 受信メール_ID ON 受信メール (テーブル名, ID)",
    "CREATE INDEX IF NOT EXISTS 受信メール_日時 ON 受信メール (受信日時, 圧縮サイズ)",
};

// Settings of extraction rules beyond their strings.
const char* const kRuleOptionDdl[] = {
    "CREATE TABLE IF NOT EXISTS 項目振分オプション (テーブル名 VARCHAR(255), メールの種類 "
    "INTEGER, 項目名 VARCHAR(255), 表記ゆれ INTEGER, CONSTRAINT 項目振分オプションキー UNIQUE "
    "(テーブル名, メールの種類, 項目名))",
};

bool MakeSchema(const QString& url, const QString& schema, bool (*fill)(Connection&, Error*),
                bool* made, Error* error, const QString& password) {
    *made = false;
    Connection c;
    if (!c.openUrl(url, schema, error, password, true)) return false;
    Recordset rs;
    if (!rs.open(c, QStringLiteral("SELECT current_schema()"), error)) return false;
    const bool exists = !rs.value(0).isNull();
    rs.close();
    if (exists) return true;
    // DDL is transactional on the server: an interrupted run leaves nothing.
    TransactionGuard trans(c);
    if (!trans.begin(error) ||
        !c.execute(QStringLiteral("CREATE SCHEMA ") + QuoteIdentifier(schema), {}, error) ||
        !fill(c, error) || !trans.commit(error))
        return false;
    *made = true;
    return true;
}

}  // namespace

bool EnsureMailStoreTables(Connection& c, Error* error) {
    for (const char* s : kMailStoreDdl)
        if (!c.execute(QString::fromUtf8(s), {}, error)) return false;
    return true;
}

bool EnsureRuleOptionTable(Connection& c, Error* error) {
    for (const char* s : kRuleOptionDdl)
        if (!c.execute(QString::fromUtf8(s), {}, error)) return false;
    return true;
}

bool CreateServerDatabases(const QString& url, QStringList* created, Error* error,
                           const QString& password) {
    bool made = false;
    if (!MakeSchema(url, ControlSchemaName(), &CreateControlSchema, &made, error, password))
        return false;
    if (made && created) *created << RedactedUrl(url) + u'#' + ControlSchemaName();
    if (!MakeSchema(url, DataSchemaName(), &CreateStarterDataTable, &made, error, password))
        return false;
    if (made && created) *created << RedactedUrl(url) + u'#' + DataSchemaName();
    return true;
}

QString StarterTableName() { return QStringLiteral("問合せ"); }

QList<FieldInfo> FixedDataColumns() {
    return {Column(QStringLiteral("ID"), adVarWChar, 255),
            Column(QStringLiteral("登録日時"), adDate, 8),
            Column(QStringLiteral("更新日時"), adDate, 8),
            Column(QStringLiteral("メールの種類"), adInteger, 4),
            Column(QStringLiteral("メールの件名"), adVarWChar, 255)};
}

FieldInfo UserColumn(const QString& name) { return Column(name, adLongVarWChar, kMemoSize); }

bool CreateDatabaseFile(const QString& path, Error* error) {
    if (QFileInfo::exists(path)) {
        SetError(error, kErrFileExists,
                 QStringLiteral("ファイル '%1' は既に存在します。").arg(path));
        return false;
    }
    const QString name = QStringLiteral("qlt-create-") + path;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            // Writing a pragma forces the file header onto disk.
            ok = q.exec(QStringLiteral("PRAGMA user_version=1"));
            if (!ok) SetError(error, -1, q.lastError().text());
            q = QSqlQuery();
            db.close();
        } else {
            SetError(error, -1, db.lastError().text());
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!ok) QFile::remove(path);
    return ok;
}

bool CreateControlSchema(Connection& c, Error* error) {
    const QStringList ddl = {
        QStringLiteral(
            "CREATE TABLE t_UI (メインメニュー名 VARCHAR(50), メインメニュー位置 INTEGER, "
            "サブメニュー位置 INTEGER, ＵＩ名称 VARCHAR(100), \"UI-ID\" VARCHAR(5))"),
        QStringLiteral("CREATE TABLE メールアカウント (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "アカウント名 VARCHAR(255), "
                       "POP3サーバ VARCHAR(255), POP3ポート INTEGER, ユーザID VARCHAR(255), "
                       "パスワード VARCHAR(255), "
                       "SMTPポート INTEGER, サーバから削除 INTEGER, 接続の保護 INTEGER, "
                       "CAファイル VARCHAR(255), 認証方式 INTEGER, OAuthプロバイダ INTEGER, "
                       "テナント VARCHAR(255), 認可URL VARCHAR(255), トークンURL VARCHAR(255), "
                       "デバイス認可URL VARCHAR(255), クライアントID VARCHAR(255), "
                       "スコープ VARCHAR(255), 秘密の保管先 INTEGER)"),
        QStringLiteral(
            "CREATE TABLE メールの種類 (ID INTEGER PRIMARY KEY AUTOINCREMENT, テーブル名 "
            "VARCHAR(255), "
            "メールの種類 VARCHAR(255), MailOrSubject INTEGER, メールアドレス VARCHAR(255), "
            "FromOrTo INTEGER, Subject VARCHAR(255))"),
        QStringLiteral("CREATE TABLE 項目振分 (テーブル名 VARCHAR(255), メールの種類 INTEGER, "
                       "項目名 VARCHAR(255), "
                       "始 LONGTEXT, 終 LONGTEXT, CONSTRAINT 項目振分キー UNIQUE (テーブル名, "
                       "メールの種類, 項目名))"),
        QStringLiteral(
            "CREATE TABLE ID採番 (ID INTEGER, テーブル名 VARCHAR(255), 更新日時 DATETIME)"),
    };
    for (const QString& s : ddl)
        if (!c.execute(s, {}, error)) return false;
    for (const MenuRow& r : kMenu) {
        if (!c.execute(QStringLiteral("INSERT INTO t_UI VALUES (?, ?, ?, ?, ?)"),
                       {QString::fromUtf8(r.group), r.groupPos, r.entryPos,
                        QString::fromUtf8(r.title), QString::fromUtf8(r.uiId)},
                       error))
            return false;
    }
    return EnsureRuleOptionTable(c, error);
}

bool UpgradeControlSchema(Connection& c, Error* error) {
    struct Added {
        const char* table;
        const char* column;
        const char* type;
    };
    static const Added kAdded[] = {
        {"メールアカウント", "接続の保護", "INTEGER"},
        {"メールアカウント", "CAファイル", "VARCHAR(255)"},
        {"メールアカウント", "認証方式", "INTEGER"},
        {"メールアカウント", "OAuthプロバイダ", "INTEGER"},
        {"メールアカウント", "テナント", "VARCHAR(255)"},
        {"メールアカウント", "認可URL", "VARCHAR(255)"},
        {"メールアカウント", "トークンURL", "VARCHAR(255)"},
        {"メールアカウント", "デバイス認可URL", "VARCHAR(255)"},
        {"メールアカウント", "クライアントID", "VARCHAR(255)"},
        {"メールアカウント", "スコープ", "VARCHAR(255)"},
        {"メールアカウント", "秘密の保管先", "INTEGER"},
    };
    // Screens added since the first delivery: a database made before them
    // gets their menu rows (one moved to position 0 stays hidden).
    for (const MenuRow& r : kMenu) {
        if (QLatin1String(r.uiId) != QLatin1String("01003")) continue;
        Recordset rs;
        if (!rs.open(c, QStringLiteral("SELECT COUNT(*) FROM t_UI WHERE \"UI-ID\" = ?"),
                     {QString::fromUtf8(r.uiId)}, Recordset::Cursor::ForwardOnly, error))
            return false;
        if (rs.value(0).toInt() > 0) continue;
        rs.close();
        if (!c.execute(QStringLiteral("INSERT INTO t_UI VALUES (?, ?, ?, ?, ?)"),
                       {QString::fromUtf8(r.group), r.groupPos, r.entryPos,
                        QString::fromUtf8(r.title), QString::fromUtf8(r.uiId)},
                       error))
            return false;
    }
    Catalog catalog(c);
    for (const Added& a : kAdded) {
        const QString table = QString::fromUtf8(a.table);
        const QString column = QString::fromUtf8(a.column);
        QStringList have;
        if (!catalog.columnNames(table, &have, error)) return false;
        if (have.contains(column)) continue;
        Error failed;
        if (c.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                          .arg(QuoteIdentifier(table), QuoteIdentifier(column),
                               QString::fromUtf8(a.type)),
                      {}, &failed))
            continue;
        // Another program may have added it meanwhile.
        if (!catalog.columnNames(table, &have, error)) return false;
        if (!have.contains(column)) {
            if (error) *error = failed;
            return false;
        }
    }
    return EnsureRuleOptionTable(c, error);
}

bool CreateStarterDataTable(Connection& c, Error* error) {
    QList<FieldInfo> cols = FixedDataColumns();
    for (const char* n : {"お名前", "フリガナ", "メールアドレス", "TEL", "FAX", "郵便番号", "住所",
                          "年齢", "お問合せ内容"})
        cols << UserColumn(QString::fromUtf8(n));
    return Catalog(c).createTable(StarterTableName(), cols, error);
}

bool CreateDeliveredDatabases(const QString& workFolder, QStringList* created, Error* error) {
    QDir dir(workFolder);
    if (!dir.mkpath(QStringLiteral("DB"))) {
        SetError(error, -1,
                 QStringLiteral("フォルダ '%1' を作成できません。")
                     .arg(dir.filePath(QStringLiteral("DB"))));
        return false;
    }
    const QString control = dir.filePath(QStringLiteral("DB/NEBU.mdb"));
    const QString data = dir.filePath(QStringLiteral("DB/QLT.mdb"));
    if (!QFileInfo::exists(control)) {
        if (!MakeFile(control, &CreateControlSchema, error)) return false;
        if (created) *created << control;
    }
    if (!QFileInfo::exists(data)) {
        if (!MakeFile(data, &CreateStarterDataTable, error)) return false;
        if (created) *created << data;
    }
    return true;
}

}  // namespace qlt::db
