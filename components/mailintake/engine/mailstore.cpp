#include "mailstore.h"

#include <QSqlError>

#include "appinfo.h"
#include "mimemail.h"

namespace qlt::mail {

namespace {

const QString kId = QStringLiteral("ID");
const QString kSubject = QStringLiteral("メールの件名");
const QString kType = QStringLiteral("メールの種類");
const QString kReceived = QStringLiteral("登録日時");

QString Text(const Error& e) { return e.description; }

bool Fail(QString* out, const QString& text) {
    if (out) *out = text;
    return false;
}

// A constraint of the table refused the row: the fault lies with this mail's
// values, and the engine undid only the one statement.
bool IsConstraintFailure(const QSqlError& e, db::Backend backend) {
    // The server's classes 22 (a value it cannot hold) and 23 (a constraint).
    if (backend == db::Backend::Postgres)
        return e.nativeErrorCode().startsWith(QStringLiteral("22")) ||
               e.nativeErrorCode().startsWith(QStringLiteral("23"));
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == 19;  // SQLITE_CONSTRAINT and its extended codes
}

bool SqlFail(Error* error, const QSqlQuery& q) {
    SetError(error, -1,
             q.lastError().databaseText().isEmpty() ? q.lastError().text()
                                                    : q.lastError().databaseText());
    return false;
}

}  // namespace

MailStore::MailStore(db::Connection& control, db::Connection& data, const QString& tableName)
    : control_(control), data_(data), table_(tableName) {}

MailStore::~MailStore() {
    // Rows handed over so far stay stored whatever happened to the run.
    endKeepTransaction(nullptr);
    endDataTransaction(nullptr);
}

bool MailStore::keepMessage(const QString& message, const QVariant& rowId, int mailTypeId,
                            Error* error) {
    if (!keepMails_) return true;
    if (!archive_) {
        auto c = std::make_unique<db::Connection>();
        if (!OpenMailArchive(control_, c.get(), error)) return false;
        auto archive = std::make_unique<MailArchive>(*c);
        if (!archive->beginRun(table_, now_(), &runId_, error)) return false;
        keepConnection_ = std::move(c);
        archive_ = std::move(archive);
    }
    if (keepTransaction_ &&
        (keptPending_ >= kKeepBatchRows || keepTimer_.elapsed() >= kKeepBatchMs)) {
        if (!endKeepTransaction(error)) return false;
    }
    if (!keepTransaction_) {
        if (!keepConnection_->beginTrans(error)) return false;
        keepTransaction_ = true;
        keptPending_ = 0;
        keepTimer_.start();
    }
    QString sender = HeaderValue(lastText_, QLatin1String("FROM: "));
    QString subject = HeaderValue(lastText_, QLatin1String("SUBJECT: "), true);
    if (!archive_->keep(table_, runId_, messageTime_, message, rowId, mailTypeId, sender, subject,
                        error)) {
        if (writeFailure_.isEmpty()) writeFailure_ = error ? Text(*error) : QString();
        return false;
    }
    ++keptPending_;
    return true;
}

bool MailStore::endKeepTransaction(Error* error) {
    if (!keepTransaction_) return true;
    keepTransaction_ = false;
    keptPending_ = 0;
    if (keepConnection_->commitTrans(error)) return true;
    if (keepConnection_->inTransaction()) keepConnection_->rollbackTrans();
    // Mails whose copies are lost must stay on the server.
    if (writeFailure_.isEmpty()) writeFailure_ = error ? Text(*error) : QString();
    if (writeFailure_.isEmpty())
        writeFailure_ = QStringLiteral("受信したメールを保管できませんでした。");
    return false;
}

bool MailStore::loadMailTypes(bool* found, Error* error) {
    types_.clear();
    db::Recordset rs;
    if (!rs.open(control_, QStringLiteral("SELECT * FROM メールの種類 WHERE テーブル名 = ?"),
                 {table_}, db::Recordset::Cursor::ForwardOnly, error))
        return false;
    // Nulls read as empty text or 0: an unfinished row should not stop a run.
    for (; !rs.eof(); rs.moveNext()) {
        MailType t;
        t.id = rs.value(QStringLiteral("ID")).toInt();
        // An unset mode would otherwise read as address mode with an empty
        // address, which takes every mail.
        const QVariant mode = rs.value(QStringLiteral("MailOrSubject"));
        t.mailOrSubject = mode.isNull() ? -1 : mode.toInt();
        t.address = rs.value(QStringLiteral("メールアドレス")).toString();
        t.fromOrTo = rs.value(QStringLiteral("FromOrTo")).toInt();
        t.subject = rs.value(QStringLiteral("Subject")).toString();
        types_.append(t);
    }
    *found = !types_.isEmpty();
    return true;
}

bool MailStore::prepare(Error* error) {
    if (prepared_) return true;
    if (!db::Catalog(data_).columns(table_, &fields_, error)) return false;
    fieldIndex_.clear();
    for (int i = 0; i < fields_.size(); ++i) fieldIndex_.insert(fields_[i].name.toUpper(), i);
    for (const QString& needed : {kId, kSubject, kType, kReceived}) {
        if (!fieldIndex_.contains(needed.toUpper())) {
            SetError(
                error, db::kErrItemNotFound,
                QStringLiteral("テーブル '%1' に項目 '%2' がありません。").arg(table_, needed));
            return false;
        }
    }
    const QString table = db::QuoteIdentifier(table_);
    dupQuery_ = std::make_unique<QSqlQuery>(data_.database());
    const db::Backend backend = data_.backend();
    if (!dupQuery_->prepare(
            db::TranslateSql(QStringLiteral("SELECT 1 FROM %1 WHERE ID=?").arg(table), backend)))
        return SqlFail(error, *dupQuery_);
    QStringList names, marks;
    for (const db::FieldInfo& f : fields_)
        names << db::QuoteIdentifier(f.name), marks << QStringLiteral("?");
    // Another receive run on the same mailbox may store the same mail at the
    // same time: the server then waits for it and stores nothing. Only the
    // ID counts: a mail another unique column refuses is rejected, not
    // taken for a duplicate. A table without a key on ID inserts plainly.
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, names.join(u','), marks.join(u','));
    insertQuery_ = std::make_unique<QSqlQuery>(data_.database());
    const bool keyed =
        backend == db::Backend::Postgres &&
        insertQuery_->prepare(insert + QStringLiteral(" ON CONFLICT (\"ID\") DO NOTHING"));
    if (!keyed && !insertQuery_->prepare(insert)) return SqlFail(error, *insertQuery_);
    insertTellsDuplicates_ = keyed;
    prepared_ = true;
    return true;
}

bool MailStore::rulesFor(int mailTypeId, const QList<ExtractionRule>** rules, Error* error) {
    auto it = rules_.find(mailTypeId);
    if (it == rules_.end()) {
        QList<ExtractionRule> list;
        if (!LoadRules(control_, table_, mailTypeId, &list, error)) return false;
        it = rules_.insert(mailTypeId, list);
    }
    *rules = &it.value();
    return true;
}

bool MailStore::beginTransaction(QString* error) {
    Error e;
    if (!control_.beginTrans(&e)) return Fail(error, Text(e));
    return true;
}

bool MailStore::replayBatch() {
    data_.rollbackTrans();
    bool ok = data_.beginTrans();
    for (const QVariantList& values : std::as_const(batchRows_)) {
        if (!ok) break;
        for (int i = 0; i < values.size(); ++i) insertQuery_->bindValue(i, values[i]);
        ok = insertQuery_->exec();
        insertQuery_->finish();
    }
    if (ok) return true;
    // The rows of the batch are gone; the run must not call them stored.
    if (data_.inTransaction()) data_.rollbackTrans();
    dataTransaction_ = false;
    lostRows_ += pendingRows_;
    pendingRows_ = 0;
    batchRows_.clear();
    return false;
}

bool MailStore::endDataTransaction(Error* error) {
    batchRows_.clear();
    if (!dataTransaction_) return true;
    dataTransaction_ = false;
    if (data_.commitTrans(error)) {
        pendingRows_ = 0;
        return true;
    }
    // The engine may have undone the batch already, or may still hold it:
    // either way none of its rows can be counted on.
    if (data_.inTransaction()) data_.rollbackTrans();
    lostRows_ += pendingRows_;
    pendingRows_ = 0;
    if (writeFailure_.isEmpty()) writeFailure_ = error ? Text(*error) : QString();
    if (writeFailure_.isEmpty())
        writeFailure_ = QStringLiteral("データベースへの書き込みに失敗しました。");
    return false;
}

bool MailStore::commitTransaction(QString* error) {
    Error e;
    if (!endKeepTransaction(&e) || !endDataTransaction(&e)) {
        endDataTransaction(nullptr);
        control_.rollbackTrans();
        return Fail(error, Text(e));
    }
    if (!control_.commitTrans(&e)) return Fail(error, Text(e));
    if (archive_) {
        // Pruning only ever removes old copies: a failure costs nothing now
        // and is tried again after the next run.
        archive_->prune(retention_ ? *retention_ : RetentionFromSettings(SettingsFilePath()),
                        now_(), nullptr, nullptr);
    }
    return true;
}

bool MailStore::rollbackTransaction(QString* error) {
    Error e, stored;
    const bool copies = endKeepTransaction(&stored);
    const bool kept = endDataTransaction(copies ? &stored : nullptr) && copies;
    if (control_.inTransaction() && !control_.rollbackTrans(&e)) return Fail(error, Text(e));
    if (!kept) return Fail(error, Text(stored));
    return true;
}

bool MailStore::makeDurable(QString* error) {
    Error e;
    if (!endKeepTransaction(&e)) return Fail(error, Text(e));
    if (!endDataTransaction(&e)) return Fail(error, Text(e));
    if (!writeFailure_.isEmpty()) return Fail(error, writeFailure_);
    return true;
}

bool MailStore::lastUnmatched(QString* sender, QString* subject) const {
    if (last_.mailTypeId != 0 || last_.messageIdMissing || lastText_.isNull()) return false;
    *sender = HeaderValue(lastText_, QLatin1String("FROM: "));
    *subject = HeaderValue(lastText_, QLatin1String("SUBJECT: "), true);
    if (sender->isNull()) *sender = QStringLiteral("（なし）");
    if (subject->isNull()) *subject = QStringLiteral("（なし）");
    return true;
}

bool MailStore::storeMessage(const QString& message, Outcome* outcome, QString* error) {
    *outcome = Outcome::NotTarget;
    last_ = ClassifyResult{};
    // One reading of the clock: the row and the kept mail carry the same time.
    messageTime_ = now_();
    // Read once: classification and extraction look at the same decoded text.
    lastText_ = ParseMail(message).text;
    Error e;
    if (!ClassifyMail(lastText_, types_, &last_)) {
        if (last_.messageIdMissing && log_) log_(MissingMessageIdLogEntry(messageTime_));
        if (!keepMessage(message, QVariant(), last_.messageIdMissing ? last_.mailTypeId : 0, &e))
            return Fail(error, Text(e));
        return true;
    }
    const QString body = PrepareBody(lastText_);

    if (!prepare(&e)) return Fail(error, Text(e));
    // Rows are committed in batches: fast, yet other writers of the data
    // file (the window, another receive run) wait a second at most.
    if (dataTransaction_ && (pendingRows_ >= kBatchRows || batchTimer_.elapsed() >= kBatchMs)) {
        if (!endDataTransaction(&e)) return Fail(error, Text(e));
    }
    if (!dataTransaction_) {
        if (!data_.beginTrans(&e)) return Fail(error, Text(e));
        dataTransaction_ = true;
        pendingRows_ = 0;
        batchTimer_.start();
    }

    // An ID its column cannot hold would fail this mail on every run and
    // block the mails behind it: it is rejected alone.
    if (const int id = fieldIndex_.value(kId.toUpper());
        !db::ValueFits(fields_[id], last_.messageId, &e)) {
        Error kept;
        if (!keepMessage(message, QVariant(), last_.mailTypeId, &kept))
            return Fail(error, Text(kept));
        *outcome = Outcome::Rejected;
        if (error)
            *error = fields_[id].type == db::adVarWChar
                         ? QStringLiteral("ID（Message-ID または Date）が %1 文字を超えています。")
                               .arg(fields_[id].definedSize)
                         : Text(e);
        return true;
    }

    // The server's insert itself tells a duplicate, in one round trip.
    const bool server = data_.backend() == db::Backend::Postgres;
    if (!insertTellsDuplicates_) {
        dupQuery_->addBindValue(last_.messageId);
        if (!dupQuery_->exec()) return SqlFail(&e, *dupQuery_), Fail(error, Text(e));
        const bool exists = dupQuery_->next();
        dupQuery_->finish();
        if (exists) {
            if (!keepMessage(message, last_.messageId, last_.mailTypeId, &e))
                return Fail(error, Text(e));
            *outcome = Outcome::Duplicate;
            return true;
        }
    }

    QVector<QVariant> row(fields_.size());
    const auto set = [&](const QString& name, const QVariant& v, Error* err) {
        const int i = fieldIndex_.value(name.toUpper(), -1);
        if (i < 0) {
            SetError(err, db::kErrItemNotFound,
                     QStringLiteral("項目 '%1' はこのコレクションにありません。").arg(name));
            return false;
        }
        if (!db::ValueFits(fields_[i], v, err)) return false;
        row[i] = db::ValueForColumn(fields_[i], v);
        return true;
    };
    // A subject longer than its column is cut rather than blocking every
    // later run on the same mail.
    QString subject = last_.mailSubject;
    const db::FieldInfo& subjectField = fields_[fieldIndex_.value(kSubject.toUpper())];
    if (subjectField.type == db::adVarWChar && subject.size() > subjectField.definedSize)
        subject.truncate(subjectField.definedSize);
    if (!set(kId, last_.messageId, &e) || !set(kSubject, subject, &e) ||
        !set(kType, last_.mailTypeId, &e) || !set(kReceived, messageTime_, &e))
        return Fail(error, Text(e));

    const QList<ExtractionRule>* rules = nullptr;
    if (!rulesFor(last_.mailTypeId, &rules, &e)) return Fail(error, Text(e));
    for (const ExtractionRule& rule : *rules) {
        const QList<ColumnValue> found = ApplyRules(body, {rule});
        if (found.isEmpty()) continue;  // strings not found: the column keeps what it has
        // A rule naming a missing column, or a value the column cannot
        // hold, is skipped; the other rules still apply.
        const int i = fieldIndex_.value(rule.column.toUpper(), -1);
        if (i < 0) continue;
        set(fields_[i].name, CombinedColumnValue(rule.column, row[i], found.first().value),
            nullptr);
    }

    QVariantList bound;
    bound.reserve(row.size());
    for (int i = 0; i < row.size(); ++i) {
        bound << db::BindableValue(row[i]);
        insertQuery_->bindValue(i, bound.last());
    }
    if (!insertQuery_->exec()) {
        SqlFail(&e, *insertQuery_);
        bool mailAtFault = IsConstraintFailure(insertQuery_->lastError(), data_.backend()) &&
                           data_.engineInTransaction();
        insertQuery_->finish();
        // A failed statement spoils the server's whole transaction: the
        // batch is written again without this mail.
        if (server && mailAtFault) mailAtFault = replayBatch();
        if (!mailAtFault) {
            if (writeFailure_.isEmpty()) writeFailure_ = Text(e);
            return Fail(error, Text(e));
        }
        Error kept;
        if (!keepMessage(message, QVariant(), last_.mailTypeId, &kept))
            return Fail(error, Text(kept));
        *outcome = Outcome::Rejected;
        if (error) *error = Text(e);
        return true;
    }
    const bool stored = insertQuery_->numRowsAffected() != 0;
    insertQuery_->finish();
    if (!stored) {
        if (!keepMessage(message, last_.messageId, last_.mailTypeId, &e))
            return Fail(error, Text(e));
        *outcome = Outcome::Duplicate;
        return true;
    }
    if (server) batchRows_.append(bound);
    ++pendingRows_;
    if (!keepMessage(message, last_.messageId, last_.mailTypeId, &e)) return Fail(error, Text(e));
    *outcome = Outcome::Stored;
    return true;
}

}  // namespace qlt::mail
