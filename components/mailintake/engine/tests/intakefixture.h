#pragma once

// Two fresh databases like the delivered ones, with one mail type for form
// mails and the rules that cut an enquiry into columns.
#include <QTemporaryDir>
#include <QVariantMap>

#include "database.h"
#include "delivereddatabases.h"
#include "postgresserver.h"
#include "schema.h"

namespace qlt::testing {

struct IntakeFixture {
    QTemporaryDir dir;
    db::Connection control;
    db::Connection data;
    int formType = 0;
    QString url;  // the server's, empty for the files

    // backend "postgresql": the two schemas of a new database on the test cluster.
    bool setUp(const QString& backend = QStringLiteral("sqlite"),
               PostgresServer* server = nullptr) {
        if (backend == QLatin1String("postgresql")) {
            Error e;
            if (!OpenDeliveredBackend(backend, dir.path(), control, data, &url, &e, server)) {
                qWarning("%s", qPrintable(e.description));
                return false;
            }
        } else if (!OpenDeliveredDatabases(dir.path(), control, data)) {
            return false;
        }
        formType = addMailType(0, QStringLiteral("form@shop"), 0, QString());
        const QList<QStringList> rules = {
            {QStringLiteral("お名前"), QStringLiteral("お名前："), QStringLiteral("\r\n")},
            {QStringLiteral("フリガナ"), QStringLiteral("フリガナ："), QStringLiteral("\r\n")},
            {QStringLiteral("メールアドレス"), QStringLiteral("メールアドレス："),
             QStringLiteral("\r\n")},
            {QStringLiteral("TEL"), QStringLiteral("電話番号："), QStringLiteral("\r\n")},
            {QStringLiteral("郵便番号"), QStringLiteral("郵便番号："), QStringLiteral("\r\n")},
            {QStringLiteral("住所"), QStringLiteral("住所："), QStringLiteral("\r\n")},
            {QStringLiteral("年齢"), QStringLiteral("年齢："), QStringLiteral("\r\n")},
            {QStringLiteral("お問合せ内容"), QStringLiteral("お問合せ内容："),
             QStringLiteral("\r\n")},
        };
        for (const QStringList& r : rules)
            if (!addRule(formType, r[0], r[1], r[2])) return false;
        return true;
    }

    int addMailType(int mailOrSubject, const QVariant& address, int fromOrTo,
                    const QVariant& subject) {
        Error e;
        db::Recordset rs;
        rs.open(control, QStringLiteral("SELECT * FROM メールの種類 WHERE 1=0"), {},
                db::Recordset::Cursor::Keyset, &e);
        rs.addNew(&e);
        rs.setValue(QStringLiteral("テーブル名"), db::StarterTableName(), &e);
        rs.setValue(QStringLiteral("メールの種類"), QStringLiteral("フォーム"), &e);
        rs.setValue(QStringLiteral("MailOrSubject"), mailOrSubject, &e);
        rs.setValue(QStringLiteral("メールアドレス"), address, &e);
        rs.setValue(QStringLiteral("FromOrTo"), fromOrTo, &e);
        rs.setValue(QStringLiteral("Subject"), subject, &e);
        rs.update(&e);
        return rs.value(QStringLiteral("ID")).toInt();
    }

    bool addRule(int type, const QString& column, const QVariant& start, const QVariant& end) {
        Error e;
        return control.execute(QStringLiteral("INSERT INTO 項目振分 VALUES (?, ?, ?, ?, ?)"),
                               {db::StarterTableName(), type, column, start, end}, &e);
    }

    // Rows of the starter table as column → value, in ID order.
    QList<QVariantMap> rows() {
        QList<QVariantMap> out;
        Error e;
        db::Recordset rs;
        rs.open(data, QStringLiteral("SELECT * FROM 問合せ ORDER BY ID"), &e);
        for (; !rs.eof(); rs.moveNext()) {
            QVariantMap m;
            for (int i = 0; i < rs.fieldCount(); ++i) m.insert(rs.field(i).name, rs.value(i));
            out << m;
        }
        return out;
    }
};

// The text of a message as the multi-line read hands it over: one character
// per byte, the last line ending in its CR only.
inline QString Received(const QByteArray& raw) {
    QString s = QString::fromLatin1(raw);
    if (s.endsWith(QStringLiteral("\r\n"))) s.chop(1);
    return s;
}

}  // namespace qlt::testing
