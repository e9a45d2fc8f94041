/*
 * Drives the Frm01001 rule form through its widgets against copies of the delivered databases, and
 * checks both what it shows and what ends up in 項目振分. init() gives each test a fresh temporary
 * directory, connections and a MessageRecorder. cleanup() deletes the form before it closes the
 * connections and removes the directory. Helpers insert mail types and rules with plain SQL, read
 * stored rules back through rule() and ruleCount(), and look up controls by object name. Tests
 * follow the order open(), callUp() on a mail type, edits, then a click on cmdUpd, and compare the
 * messages collected in rec_.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "database.h"
#include "delivereddatabases.h"
#include "frm01001.h"
#include "messages.h"
#include "qltversion.h"
#include "schema.h"

using namespace qlt;
using qlt::testing::OpenDeliveredDatabases;
using namespace qlt::rules;

namespace {

// The table open() uses when none is given; its user columns fill rows 6 to 14 of the form.
const QString kTable = QStringLiteral("問合せ");

// Null and text apart, so that a null never passes for "".
QString Shown(const QVariant& v) { return v.isNull() ? QStringLiteral("<null>") : v.toString(); }

}  // namespace

class TestFrm01001 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void opensWithColumnRows();
    void callUpWithoutMailTypeWarns();
    void fixedColumnsOnly();
    void newColumnGetsRuleAtCallUp();
    void typedRulesAreStoredAndShownAgain_data();
    void typedRulesAreStoredAndShownAgain();
    void storedRulesAreShownAndSaved_data();
    void storedRulesAreShownAndSaved();
    void incompleteRulesAreRefused_data();
    void incompleteRulesAreRefused();
    void lineBreakViewKeepsTexts();
    void otherMailTypeEmptiesRows();
    void onlyTheCalledUpRulesAreWritten();
    void vanishedRulesWarn();
    void unreadableTableIsReported();
    void refusedUpdateWritesNothing();
    void failedCallUpOffersNoUpdate();
    void refusedRuleRecordsAreReported();
    void tableWithTooManyColumns();

private:
    int addType(const QString& table, const QString& name);
    void addRule(const QString& table, int type, const QString& column, const QVariant& start,
                 const QVariant& end);
    // {始, 終} as Shown() texts; empty when there is no record.
    QStringList rule(const QString& table, int type, const QString& column);
    int ruleCount(const QString& table);
    void createTable(const QString& name, const QStringList& userColumns);
    // Rebuilds the form each time, so a change to the schema or to stored rules is seen on the
    // next call.
    void open(const QString& table = kTable);
    // Picks a mail type by combo index, not by ID, and clicks cmdFind to load its rules.
    void callUp(int index);
    template <typename T>
    T* find(const QString& name) {
        T* w = form_->findChild<T*>(name);
        // qFatal ends the whole run instead of failing one test, so a renamed control is noticed
        // at once.
        if (!w) qFatal("no control %s", qPrintable(name));
        return w;
    }
    // Row n of the editor. Rows start at 6 and end at 45; in the table with 42 user columns, row
    // 45 holds 項目45.
    QPlainTextEdit* txt(int n) { return find<QPlainTextEdit>(QStringLiteral("txt(%1)").arg(n)); }
    QPlainTextEdit* txt2(int n) { return find<QPlainTextEdit>(QStringLiteral("txt2(%1)").arg(n)); }
    QCheckBox* chkF(int n) { return find<QCheckBox>(QStringLiteral("chkF(%1)").arg(n)); }

    // Allocated per test so cleanup() can remove it after the connections that use its files are
    // closed.
    QTemporaryDir* dir_ = nullptr;
    db::Connection control_, data_;
    Frm01001* form_ = nullptr;
    MessageRecorder* rec_ = nullptr;
};

void TestFrm01001::init() {
    dir_ = new QTemporaryDir;
    Error e;
    QVERIFY2(OpenDeliveredDatabases(dir_->path(), control_, data_, &e), qPrintable(e.description));
    rec_ = new MessageRecorder;
}

// Order matters: the form goes before the connections it holds references to, and the connections
// are closed before their directory is deleted.
void TestFrm01001::cleanup() {
    delete form_;
    form_ = nullptr;
    delete rec_;
    control_.close();
    data_.close();
    delete dir_;
}

int TestFrm01001::addType(const QString& table, const QString& name) {
    Error e;
    // The other columns get fixed filler values. The insert's result is not checked.
    control_.execute(
        "INSERT INTO メールの種類 (テーブル名, メールの種類, MailOrSubject, メールアドレス, "
        "FromOrTo, Subject) VALUES (?, ?, 0, 'form@', 0, ' ')",
        {table, name}, &e);
    db::Recordset rs;
    // The highest ID is taken to be the record just inserted.
    rs.open(control_, "SELECT max(ID) FROM メールの種類", &e);
    return rs.value(0).toInt();
}

void TestFrm01001::addRule(const QString& table, int type, const QString& column,
                           const QVariant& start, const QVariant& end) {
    Error e;
    // No column list is given, so the values must match the table's column order: table, mail
    // type, column, start, end.
    QVERIFY2(control_.execute("INSERT INTO 項目振分 VALUES (?, ?, ?, ?, ?)",
                              {table, type, column, start, end}, &e),
             qPrintable(e.description));
}

QStringList TestFrm01001::rule(const QString& table, int type, const QString& column) {
    Error e;
    db::Recordset rs;
    rs.open(control_,
            "SELECT 始, 終 FROM 項目振分 WHERE テーブル名=? AND メールの種類=? AND 項目名=?",
            {table, type, column}, db::Recordset::Cursor::ForwardOnly, &e);
    // No record gives an empty list, which is distinct from {"<null>", "<null>"} for a record with
    // both ends unset.
    if (rs.eof()) return {};
    return {Shown(rs.value(0)), Shown(rs.value(1))};
}

int TestFrm01001::ruleCount(const QString& table) {
    Error e;
    db::Recordset rs;
    rs.open(control_, "SELECT count(*) FROM 項目振分 WHERE テーブル名=?", {table},
            db::Recordset::Cursor::ForwardOnly, &e);
    return rs.value(0).toInt();
}

void TestFrm01001::createTable(const QString& name, const QStringList& userColumns) {
    // Fixed columns come first, then the user columns in the order given.
    QList<db::FieldInfo> columns = db::FixedDataColumns();
    for (const QString& c : userColumns) columns << db::UserColumn(c);
    Error e;
    QVERIFY2(db::Catalog(data_).createTable(name, columns, &e), qPrintable(e.description));
}

void TestFrm01001::open(const QString& table) {
    delete form_;
    form_ = new Frm01001(control_, data_, table, "項目振分の設定", "Ver " QLT_VERSION_STRING);
    // load() runs before show(). Any message it raises lands in rec_, which the tests for
    // unreadable and oversized tables check.
    form_->load();
    form_->show();
}

void TestFrm01001::callUp(int index) {
    find<QComboBox>("cboGyo")->setCurrentIndex(index);
    find<QPushButton>("cmdFind")->click();
}

void TestFrm01001::opensWithColumnRows() {
    const int a = addType(kTable, "業者A");
    const int b = addType(kTable, "業者B");
    // A mail type of another table, which must not appear in cboGyo.
    addType("別表", "他");
    open();
    QCOMPARE(form_->windowTitle(), QString("項目振分の設定 — Quillet Ver " QLT_VERSION_STRING));
    QCOMPARE(find<QLabel>("lblTitle")->text(), QString("【問合せ】項目振分の設定"));
    QCOMPARE(find<QLabel>("lbl(6)")->text(), QString("お名前:"));
    QCOMPARE(find<QLabel>("lbl(14)")->text(), QString("お問合せ内容:"));
    QCOMPARE(find<QLabel>("Label1(14)")->text(), QString("～"));
    QCOMPARE(chkF(14)->text(), QString("複数行"));
    QCOMPARE(chkF(14)->toolTip(), QString("項目が改行で終わらない場合は指定してください。"));
    QVERIFY(!txt(14)->isHidden());
    // 問合せ ends at row 14, so row 15 and the last row 45 are hidden.
    for (const char* name : {"lbl(15)", "txt(15)", "Label1(15)", "txt2(15)", "chkF(15)", "txt(45)"})
        QVERIFY2(find<QWidget>(name)->isHidden(), name);
    QVERIFY(!txt(6)->isEnabled());

    auto* cbo = find<QComboBox>("cboGyo");
    QCOMPARE(cbo->count(), 2);
    QCOMPARE(cbo->itemText(0), QString("業者A"));
    QCOMPARE(cbo->itemData(0).toInt(), a);
    QCOMPARE(cbo->itemData(1).toInt(), b);
    // No mail type is chosen at open, so a call-up first needs a choice.
    QCOMPARE(cbo->currentIndex(), -1);

    // 改行表示 before any rules are called up never offers 更新.
    auto* upd = find<QPushButton>("cmdUpd");
    auto* chkK = find<QCheckBox>("chkK");
    QVERIFY(!upd->isEnabled());
    chkK->setChecked(true);
    chkK->setChecked(false);
    QVERIFY(!upd->isEnabled());
    // Choosing a mail type without clicking cmdFind loads no rules, so toggling chkK must still
    // leave update disabled.
    cbo->setCurrentIndex(0);
    chkK->setChecked(true);
    chkK->setChecked(false);
    QVERIFY(!upd->isEnabled());
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm01001::callUpWithoutMailTypeWarns() {
    addType(kTable, "業者A");
    open();
    find<QPushButton>("cmdFind")->click();
    QCOMPARE(rec_->texts(),
             QStringList{"メールの種類を選択してから「検索」ボタンをクリックして下さい。"});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Exclamation);
    // The warning comes before any rule records are added.
    QCOMPARE(ruleCount(kTable), 0);
    QVERIFY(!find<QPushButton>("cmdUpd")->isEnabled());
}

// A table with only fixed columns shows no rows. Call-up still enables update, but with no rule
// records to write, update warns and stores nothing.
void TestFrm01001::fixedColumnsOnly() {
    createTable("固定", {});
    addType("固定", "業者");
    open("固定");
    QVERIFY(txt(6)->isHidden());
    callUp(0);
    QVERIFY(find<QPushButton>("cmdUpd")->isEnabled());
    QCOMPARE(ruleCount("固定"), 0);
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(ruleCount("固定"), 0);
    QCOMPARE(rec_->texts(),
             QStringList{"なぜか？更新対象の顧客振分項目がデータベースにありません。"});
}

void TestFrm01001::newColumnGetsRuleAtCallUp() {
    const int a = addType(kTable, "業者A");
    open();
    callUp(0);
    // Call-up adds an empty rule for each shown column: 9 for rows 6 to 14.
    QCOMPARE(ruleCount(kTable), 9);
    QCOMPARE(rule(kTable, a, "お問合せ内容"), (QStringList{"<null>", "<null>"}));
    // The transaction of the call-up is finished when it returns.
    QVERIFY(!control_.inTransaction());

    Error e;
    // A new user column becomes row 15 after reopening, and the next call-up adds only its rule,
    // for 10 in all.
    QVERIFY(data_.execute("ALTER TABLE 問合せ ADD COLUMN 備考 LONGTEXT", {}, &e));
    open();
    QCOMPARE(find<QLabel>("lbl(15)")->text(), QString("備考:"));
    callUp(0);
    QCOMPARE(ruleCount(kTable), 10);
    QCOMPARE(rule(kTable, a, "備考"), (QStringList{"<null>", "<null>"}));
    QCOMPARE(txt(15)->toPlainText(), QString());
    // An empty rule shows as single-line: the end appears as ↓, read-only, with chkF unchecked.
    QCOMPARE(txt2(15)->toPlainText(), QString("↓"));
    QVERIFY(txt2(15)->isReadOnly());
    QVERIFY(!chkF(15)->isChecked());
    QVERIFY(txt(15)->isEnabled());
    QVERIFY(!control_.inTransaction());
    QVERIFY(rec_->calls.isEmpty());
}

void TestFrm01001::typedRulesAreStoredAndShownAgain_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("start");  // as typed, Enter giving a line break
    QTest::addColumn<bool>("multi");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("shownEnd");
    // A single-line end is stored as "\r\n" and shown as ↓.
    QTest::newRow("single-line") << 6 << "お名前：" << false << ""
                                 << QStringList{"お名前：", "\r\n"} << "↓";
    QTest::newRow("blanks kept") << 7 << "  フリガナ " << false << ""
                                 << QStringList{"  フリガナ ", "\r\n"} << "↓";
    // A cleared start is stored as null while the end stays "\r\n".
    QTest::newRow("cleared start")
        << 9 << "" << false << "" << QStringList{"<null>", "\r\n"} << "↓";
    // Typed line breaks are stored as "\r\n" and shown as "\n" again.
    QTest::newRow("multi-line with line breaks")
        << 12 << "住所\n\n"
        << true << "\n年齢\n"
        << QStringList{"住所\r\n\r\n", "\r\n年齢\r\n"} << "\n年齢\n";
    // Quotes and SQL-looking text are stored exactly as typed.
    QTest::newRow("quotes") << 14 << "O'Brien \"様\" '" << true << "';--"
                            << QStringList{"O'Brien \"様\" '", "';--"} << "';--";
    // An end that is only a line break counts as single-line, so it comes back with chkF
    // unchecked.
    QTest::newRow("end that is a line break is single-line")
        << 8 << "メール：" << true << "\n"
        << QStringList{"メール：", "\r\n"} << "↓";
}

void TestFrm01001::typedRulesAreStoredAndShownAgain() {
    QFETCH(int, n);
    QFETCH(QString, start);
    QFETCH(bool, multi);
    QFETCH(QString, end);
    QFETCH(QStringList, stored);
    QFETCH(QString, shownEnd);
    const int a = addType(kTable, "業者A");
    open();
    // The column name is the row's label without its trailing colon, e.g. "お名前:" gives "お名前".
    const QString column = find<QLabel>(QStringLiteral("lbl(%1)").arg(n))->text().chopped(1);
    // A stored rule "旧" lets the test see that call-up shows the stored text and that update
    // overwrites it.
    addRule(kTable, a, column, "旧", "\r\n");
    callUp(0);
    QCOMPARE(txt(n)->toPlainText(), QString("旧"));
    txt(n)->setPlainText(start);
    chkF(n)->setChecked(multi);
    if (multi) txt2(n)->setPlainText(end);
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(rec_->texts(), QStringList());
    QCOMPARE(rule(kTable, a, column), stored);

    // Read back through a new form, not the edited controls.
    open();
    callUp(0);
    QCOMPARE(txt(n)->toPlainText(), start);
    QCOMPARE(txt2(n)->toPlainText(), shownEnd);
    const bool single = shownEnd == "↓";
    QCOMPARE(chkF(n)->isChecked(), !single);
    QCOMPARE(txt2(n)->isReadOnly(), single);
}

void TestFrm01001::storedRulesAreShownAndSaved_data() {
    QTest::addColumn<QVariant>("start");
    QTest::addColumn<QVariant>("end");
    QTest::addColumn<QString>("shownStart");
    QTest::addColumn<QString>("shownEnd");
    QTest::addColumn<QStringList>("saved");
    // Without a start, the end is dropped too: the rule saves as {null, "\r\n"}.
    QTest::newRow("no start, some end") << QVariant() << QVariant("終わり") << ""
                                        << "↓" << QStringList{"<null>", "\r\n"};
    QTest::newRow("nothing set") << QVariant() << QVariant() << ""
                                 << "↓" << QStringList{"<null>", "\r\n"};
    // Empty texts read the same as null.
    QTest::newRow("empty texts") << QVariant("") << QVariant("") << ""
                                 << "↓" << QStringList{"<null>", "\r\n"};
    QTest::newRow("single-line") << QVariant("TEL：") << QVariant("\r\n") << "TEL："
                                 << "↓" << QStringList{"TEL：", "\r\n"};
    // Written by other means; left alone, they are written back unchanged.
    QTest::newRow("lone line feeds") << QVariant("a\nb") << QVariant("\nEND") << "a\nb"
                                     << "\nEND" << QStringList{"a\nb", "\nEND"};
    // A no-break space shows as a plain space, but an untouched rule is written back with the
    // original character.
    QTest::newRow("no-break space") << QVariant("a\u00a0b") << QVariant("c\u00a0") << "a b"
                                    << "c " << QStringList{"a\u00a0b", "c\u00a0"};
}

// TEL is row 9 of 問合せ.
void TestFrm01001::storedRulesAreShownAndSaved() {
    QFETCH(QVariant, start);
    QFETCH(QVariant, end);
    QFETCH(QString, shownStart);
    QFETCH(QString, shownEnd);
    QFETCH(QStringList, saved);
    const int a = addType(kTable, "業者A");
    addRule(kTable, a, "TEL", start, end);
    open();
    callUp(0);
    QCOMPARE(txt(9)->toPlainText(), shownStart);
    QCOMPARE(txt2(9)->toPlainText(), shownEnd);
    QCOMPARE(chkF(9)->isChecked(), shownEnd != "↓");
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(rec_->texts(), QStringList());
    QCOMPARE(rule(kTable, a, "TEL"), saved);
}

void TestFrm01001::incompleteRulesAreRefused_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    QTest::newRow("start without end")
        << "TEL："
        << ""
        << "「TEL」の開始文字列が指定されていますが、終了文字列が指定されていません。\r\n"
           "「TEL」の終了文字列を指定してください。"
        << "txt2(9)";
    // An end of just "\n" counts as given. The message names TEL, and focus moves to the field
    // that is missing.
    QTest::newRow("end without start")
        << ""
        << "\n"
        << "「TEL」の終了文字列が指定されていますが、開始文字列が指定されていません。\r\n"
           "「TEL」の開始文字列を指定してください。"
        << "txt(9)";
}

void TestFrm01001::incompleteRulesAreRefused() {
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    const int a = addType(kTable, "業者A");
    open();
    callUp(0);
    txt(6)->setPlainText("お名前：");  // complete, so must not be stored either
    chkF(9)->setChecked(true);
    txt(9)->setPlainText(start);
    txt2(9)->setPlainText(end);
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(rec_->texts(), QStringList{message});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    QCOMPARE(form_->focusWidget()->objectName(), focus);
    // Both rules stay unset, because a refused update writes none of the rules, not even the
    // complete one.
    QCOMPARE(rule(kTable, a, "お名前"), (QStringList{"<null>", "<null>"}));
    QCOMPARE(rule(kTable, a, "TEL"), (QStringList{"<null>", "<null>"}));
}

void TestFrm01001::lineBreakViewKeepsTexts() {
    const int a = addType(kTable, "業者A");
    addRule(kTable, a, "お名前", "お名前：", "\r\n");
    // Runs of "\r\n" and a literal ↓ inside the end, to test that the line-break view is undone
    // exactly.
    addRule(kTable, a, "フリガナ", "a\r\n\r\n\r\nb", "\r\n\r\nc↓\r\n");
    open();
    callUp(0);
    auto* chkK = find<QCheckBox>("chkK");
    auto* upd = find<QPushButton>("cmdUpd");
    QVERIFY(chkK->isEnabled());

    chkK->setChecked(true);
    // In the chkK view, each line break shows as ↓ followed by a newline. The literal ↓ in "c↓"
    // stays as it is, which gives "c↓↓".
    QCOMPARE(txt(7)->toPlainText(), QString("a↓\n↓\n↓\nb"));
    QCOMPARE(txt2(7)->toPlainText(), QString("↓\n↓\nc↓↓\n"));
    QCOMPARE(txt2(6)->toPlainText(), QString("↓"));
    QVERIFY(txt(7)->isReadOnly());
    QVERIFY(txt2(7)->isReadOnly());
    // In that view, the texts are read-only and update is disabled, so the markers can never be
    // saved.
    QVERIFY(!upd->isEnabled());

    chkK->setChecked(false);
    QCOMPARE(txt(7)->toPlainText(), QString("a\n\n\nb"));
    QCOMPARE(txt2(7)->toPlainText(), QString("\n\nc↓\n"));
    QCOMPARE(txt(6)->toPlainText(), QString("お名前："));
    QCOMPARE(txt2(6)->toPlainText(), QString("↓"));
    QVERIFY(!txt(7)->isReadOnly());
    QVERIFY(!txt2(7)->isReadOnly());
    QVERIFY(txt2(6)->isReadOnly());
    QVERIFY(upd->isEnabled());

    upd->click();
    QCOMPARE(rec_->texts(), QStringList());
    // After leaving the view, the texts save byte for byte as stored, including the literal ↓.
    QCOMPARE(rule(kTable, a, "フリガナ"), (QStringList{"a\r\n\r\n\r\nb", "\r\n\r\nc↓\r\n"}));
    QCOMPARE(rule(kTable, a, "お名前"), (QStringList{"お名前：", "\r\n"}));
}

void TestFrm01001::otherMailTypeEmptiesRows() {
    const int a = addType(kTable, "業者A");
    const int b = addType(kTable, "業者B");
    addRule(kTable, a, "お名前", "A：", "\r\n");
    addRule(kTable, b, "お名前", "B：", "様");
    open();
    callUp(0);
    QCOMPARE(txt(6)->toPlainText(), QString("A："));
    // Changing the mail type without calling up clears and disables the rows, so A's texts can
    // never be saved under B.
    find<QComboBox>("cboGyo")->setCurrentIndex(1);
    QCOMPARE(txt(6)->toPlainText(), QString());
    QCOMPARE(txt2(6)->toPlainText(), QString());
    QVERIFY(!txt(6)->isEnabled());
    QVERIFY(!txt2(6)->isEnabled());
    QVERIFY(!find<QPushButton>("cmdUpd")->isEnabled());
    QVERIFY(!find<QCheckBox>("chkK")->isEnabled());
    find<QPushButton>("cmdFind")->click();
    QCOMPARE(txt(6)->toPlainText(), QString("B："));
    QCOMPARE(txt2(6)->toPlainText(), QString("様"));
    // The end "様" is not a line break, so the rule shows as multi-line.
    QVERIFY(chkF(6)->isChecked());
    QVERIFY(find<QPushButton>("cmdUpd")->isEnabled());
}

void TestFrm01001::onlyTheCalledUpRulesAreWritten() {
    const int a = addType(kTable, "業者A");
    const int b = addType(kTable, "業者B");
    // Rules for another table and another mail type, and a rule for a column the table lacks; none
    // of them may be touched.
    addRule("別表", a, "お名前", "別：", "\r\n");
    addRule(kTable, b, "お名前", "B：", "\r\n");
    addRule(kTable, a, "旧項目", "旧：", "x");
    open();
    callUp(0);
    txt(6)->setPlainText("A：");
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(rec_->texts(), QStringList());
    QCOMPARE(rule(kTable, a, "お名前"), (QStringList{"A：", "\r\n"}));
    QCOMPARE(rule("別表", a, "お名前"), (QStringList{"別：", "\r\n"}));
    QCOMPARE(rule(kTable, b, "お名前"), (QStringList{"B：", "\r\n"}));
    QCOMPARE(rule(kTable, a, "旧項目"), (QStringList{"旧：", "x"}));
    QCOMPARE(ruleCount("別表"), 1);
    // The 9 rules from the call-up, plus B's お名前 and A's 旧項目.
    QCOMPARE(ruleCount(kTable), 9 + 2);
}

void TestFrm01001::vanishedRulesWarn() {
    const int a = addType(kTable, "業者A");
    open();
    callUp(0);
    // The rules vanish after the call-up: update then warns, writes nothing, and leaves no
    // transaction open.
    QVERIFY(control_.execute("DELETE FROM 項目振分 WHERE メールの種類=?", {a}, nullptr));
    txt(6)->setPlainText("A：");
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(rec_->texts(),
             QStringList{"なぜか？更新対象の顧客振分項目がデータベースにありません。"});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Exclamation);
    QCOMPARE(ruleCount(kTable), 0);
    QVERIFY(!control_.inTransaction());
}

void TestFrm01001::unreadableTableIsReported() {
    // 無い表 has no table in the data database, so load() reports an error and shows no mail types or
    // rows.
    addType("無い表", "業者");
    open("無い表");
    QCOMPARE(rec_->calls.size(), 1);
    QVERIFY(rec_->calls[0].text.startsWith("エラー："));
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    QCOMPARE(find<QComboBox>("cboGyo")->count(), 0);
    QVERIFY(txt(6)->isHidden());
}

void TestFrm01001::refusedUpdateWritesNothing() {
    const int a = addType(kTable, "業者A");
    open();
    callUp(0);
    Error e;
    // The trigger rejects only the 住所 update. The check on お名前 shows that the valid rule is not
    // written either, since the update is all or none.
    QVERIFY(
        control_.execute("CREATE TRIGGER 拒否 BEFORE UPDATE ON 項目振分 WHEN NEW.項目名 = '住所' "
                         "BEGIN SELECT RAISE(ABORT, '住所は書けません'); END",
                         {}, &e));
    txt(6)->setPlainText("お名前：");
    txt(12)->setPlainText("住所：");
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(rec_->texts(), QStringList{"エラー：住所は書けません"});
    QCOMPARE(rule(kTable, a, "お名前"), (QStringList{"<null>", "<null>"}));
    QVERIFY(!control_.inTransaction());
}

void TestFrm01001::failedCallUpOffersNoUpdate() {
    addType(kTable, "業者A");
    open();
    callUp(0);
    QVERIFY(find<QPushButton>("cmdUpd")->isEnabled());
    // With the rules table renamed, the second call-up fails, and the rows from the first call-up
    // must not stay editable.
    QVERIFY(control_.execute("ALTER TABLE 項目振分 RENAME TO 項目振分旧", {}, nullptr));
    find<QPushButton>("cmdFind")->click();
    QCOMPARE(rec_->calls.size(), 1);
    QVERIFY(rec_->calls[0].text.startsWith("エラー："));
    QVERIFY(!find<QPushButton>("cmdUpd")->isEnabled());
    QVERIFY(!find<QCheckBox>("chkK")->isEnabled());
    QVERIFY(!txt(6)->isEnabled());
    QVERIFY(!control_.inTransaction());
}

// Rule records that cannot be added at call-up are reported, and none are
// left half-added.
void TestFrm01001::refusedRuleRecordsAreReported() {
    addType(kTable, "業者A");
    open();
    QVERIFY(
        control_.execute("CREATE TRIGGER 拒否 BEFORE INSERT ON 項目振分 WHEN NEW.項目名 = "
                         "'住所' BEGIN SELECT RAISE(ABORT, '住所は書けません'); END",
                         {}, nullptr));
    // The insert for 住所 fails during call-up. None of the other eight records remain, and the form
    // stays locked.
    callUp(0);
    QCOMPARE(rec_->texts(), QStringList{"エラー：住所は書けません"});
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    QCOMPARE(ruleCount(kTable), 0);
    QVERIFY(!find<QPushButton>("cmdUpd")->isEnabled());
    QVERIFY(!txt(6)->isEnabled());
    QVERIFY(!control_.inTransaction());
}

void TestFrm01001::tableWithTooManyColumns() {
    QStringList columns;
    // 42 user columns, 項目6 to 項目47: two more than rows 6 to 45 can show.
    for (int i = 6; i <= 47; ++i) columns << QStringLiteral("項目%1").arg(i);
    createTable("大表", columns);
    const int a = addType("大表", "業者");
    open("大表");
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Exclamation);
    QCOMPARE(find<QLabel>("lbl(45)")->text(), QString("項目45:"));
    QVERIFY(!txt(45)->isHidden());
    callUp(0);
    // Only the 40 shown columns get rules, so 項目46 has no record.
    QCOMPARE(ruleCount("大表"), 40);
    QCOMPARE(rule("大表", a, "項目46"), QStringList());
    txt(45)->setPlainText("最後：");
    find<QPushButton>("cmdUpd")->click();
    QCOMPARE(rule("大表", a, "項目45"), (QStringList{"最後：", "\r\n"}));
    // Saving row 45 adds no message beyond the one from opening.
    QCOMPARE(rec_->calls.size(), 1);
}

QTEST_MAIN(TestFrm01001)
#include "tst_frm01001.moc"
