/*
 * Lists the mail types from a MailTypeStore in a six-column grid and edits the selected one in the
 * fields below it. Each grid row holds the id in column 1, then the name, the method label, the
 * address, the sender or recipient label and the subject text. ShowRow reads those texts back into
 * the fields, so the labels it compares must match the constants that load and FuncUpdate write.
 * 新規 stores a blank record at once and keeps its id in unsavedNew_; moving to another row,
 * pressing 新規 again or closing removes it unless 更新 saved it first. The constructor only builds
 * the widgets, and load fills the grid.
 */
#include "frm08101.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

#include "formsupport.h"
#include "gridlayout.h"
#include "messages.h"
#include "routines.h"
#include "spreadgrid.h"

namespace qlt::mailtypes {

namespace {

// kByAddress and kBySubject are the column 3 labels that ShowRow tests. kSender and kRecipient are
// the column 5 labels. kBlank, a single space, fills the columns the chosen method does not use.
const QString kByAddress = QStringLiteral("メールアドレス");
const QString kBySubject = QStringLiteral("Subject");
const QString kSender = QStringLiteral("送信元");
const QString kRecipient = QStringLiteral("宛先");
const QString kBlank = QStringLiteral(" ");
const QString kVanished = QStringLiteral("なぜか？更新対象の業者がデータベースにありません。");

}  // namespace

Frm08101::Frm08101(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
                   const QString& pSheetName, const QString& pVer, QWidget* parent)
    : QWidget(parent), store_(controlDb, dataDb, tableName) {
    lblTitle = SetUpComponentWindow(this, QStringLiteral("frm08101"), tableName, pSheetName, pVer);

    // Grid columns and rows are numbered from 1. Column 1 holds the record id as text, which is
    // compared with unsavedNew_ and parsed by IsNumeric.
    SS = Named(new SpreadGrid(this), QStringLiteral("SS"));
    SS->setMaxCols(6);
    const QStringList heads = {QString(),
                               QStringLiteral("メールの種類"),
                               QStringLiteral("振分方法"),
                               QStringLiteral("メールアドレス"),
                               QStringLiteral("送信元 or 宛先"),
                               QStringLiteral("メールの件名に含まれる文字")};
    // Indexed c - 1 because the grid columns run from 1 to 6 while the arrays start at 0.
    for (int c = 1; c <= 6; ++c) SS->setHeaderText(c, heads[c - 1]);
    const int widths[] = {40, 160, 110, 200, 100, 200};
    for (int c = 1; c <= 6; ++c) SS->setColWidth(c, widths[c - 1]);

    auto* label1 =
        Named(new QLabel(QStringLiteral("メールの種類名："), this), QStringLiteral("Label1"));
    txtGyo = Named(new QLineEdit(this), QStringLiteral("txtGyo"));
    txtGyo->setToolTip(QStringLiteral("メールを配信してくれる業者の名前等"));
    optF[0] = Named(new QRadioButton(QStringLiteral("メールアドレスで振り分ける"), this),
                    QStringLiteral("optF(0)"));
    optF[1] = Named(new QRadioButton(QStringLiteral("メールの件名(Subject:)で振り分ける"), this),
                    QStringLiteral("optF(1)"));
    // The group keeps the two method buttons exclusive, with ids 0 and 1. The sender and recipient
    // buttons rely on Qt's auto-exclusivity between radio buttons that share the parent fra[0].
    auto* modes = new QButtonGroup(this);
    modes->addButton(optF[0], 0);
    modes->addButton(optF[1], 1);

    for (int i = 0; i < 2; ++i)
        fra[i] = Named(new QGroupBox(this), QStringLiteral("fra(%1)").arg(i));
    auto* label2 =
        Named(new QLabel(QStringLiteral("メールアドレス："), fra[0]), QStringLiteral("Label2"));
    txtMAddr = Named(new QLineEdit(fra[0]), QStringLiteral("txtMAddr"));
    opt[0] =
        Named(new QRadioButton(QStringLiteral("送信元(From:)"), fra[0]), QStringLiteral("opt(0)"));
    opt[1] = Named(new QRadioButton(QStringLiteral("宛先(To:)"), fra[0]), QStringLiteral("opt(1)"));
    auto* addressLayout = new QGridLayout(fra[0]);
    addressLayout->addWidget(label2, 0, 0);
    addressLayout->addWidget(txtMAddr, 0, 1, 1, 2);
    addressLayout->addWidget(opt[0], 1, 1);
    addressLayout->addWidget(opt[1], 1, 2);
    auto* label3 =
        Named(new QLabel(QStringLiteral("メールの件名(Subject:)に含まれる文字："), fra[1]),
              QStringLiteral("Label3"));
    txtSubject = Named(new QLineEdit(fra[1]), QStringLiteral("txtSubject"));
    auto* subjectLayout = new QVBoxLayout(fra[1]);
    subjectLayout->addWidget(label3);
    subjectLayout->addWidget(txtSubject);

    cmdNew = Named(new QPushButton(QStringLiteral("新規 (&N)"), this), QStringLiteral("cmdNew"));
    cmdUpd = Named(new QPushButton(QStringLiteral("更新 (&U)"), this), QStringLiteral("cmdUpd"));
    cmdDel = Named(new QPushButton(QStringLiteral("削除 (&C)"), this), QStringLiteral("cmdDel"));
    cmdEnd = Named(new QPushButton(QStringLiteral("終了 (&Q)"), this), QStringLiteral("cmdEnd"));

    auto* name = new QHBoxLayout;
    name->addWidget(label1);
    name->addWidget(txtGyo, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {cmdNew, cmdUpd, cmdDel}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(cmdEnd);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(SS, 1);
    layout->addLayout(name);
    layout->addWidget(optF[0]);
    layout->addWidget(fra[0]);
    layout->addWidget(optF[1]);
    layout->addWidget(fra[1]);
    layout->addLayout(buttons);
    resize(860, 600);

    // Starts in address mode with the sender selected, before any row is shown.
    setMode(true);
    opt[0]->setChecked(true);

    // Only the button being switched on acts, so one change of method calls setMode once and not
    // once for each button.
    connect(optF[0], &QRadioButton::toggled, this, [this](bool on) {
        if (on) setMode(true);
    });
    connect(optF[1], &QRadioButton::toggled, this, [this](bool on) {
        if (on) setMode(false);
    });
    // If the user leaves the unsaved new row, dropUnsavedNew deletes it from the store and the
    // grid. That can change which row is active, so the row is read again before it is shown.
    ConnectRecordGrid(SS, this, [this](int row) {
        // Leaving a new mail type that was never saved drops it again.
        if (unsavedNew_ != 0 && SS->text(row, 1) != QString::number(unsavedNew_)) {
            dropUnsavedNew();
            row = SS->activeRow();
        }
        ShowRow(row);
    });
    connect(cmdNew, &QPushButton::clicked, this, [this] { FuncInsert(); });
    connect(cmdUpd, &QPushButton::clicked, this, [this] {
        // Validation runs first, and nothing is stored when it fails.
        if (CheckInput()) FuncUpdate();
    });
    connect(cmdDel, &QPushButton::clicked, this, [this] { FuncDelete(); });
    connect(cmdEnd, &QPushButton::clicked, this, &QWidget::close);
}

// setChecked emits toggled only when the state changes, and that calls setMode once more. The
// second call finds the button already checked, so it goes no further.
void Frm08101::setMode(bool byAddress) {
    optF[byAddress ? 0 : 1]->setChecked(true);
    fra[0]->setEnabled(byAddress);
    fra[1]->setEnabled(!byAddress);
}

// Returns false after showing the store's error. With no types the grid gets zero rows and the
// fields are left as they are. Otherwise the grid grows in steps of 500 and is then cut to the
// exact count: 1200 types give 500, 1000, 1500 and finally 1200 rows.
bool Frm08101::load() {
    Error e;
    QList<MailType> types;
    if (!store_.list(&types, &e)) {
        ShowErr(e);
        return false;
    }
    if (types.isEmpty()) {
        SS->setMaxRows(0);
        return true;
    }
    SS->setMaxRows(500);
    int row = 0;
    for (const MailType& t : types) {
        ++row;
        if (row > SS->maxRows()) SS->setMaxRows(SS->maxRows() + 500);
        SS->setText(row, 1, QString::number(t.id));
        SS->setText(row, 2, t.name);
        if (t.byAddress) {
            SS->setText(row, 3, kByAddress);
            SS->setText(row, 4, t.address);
            SS->setText(row, 5, t.sender ? kSender : kRecipient);
            SS->setText(row, 6, kBlank);
        } else {
            SS->setText(row, 3, kBySubject);
            SS->setText(row, 4, kBlank);
            SS->setText(row, 5, kBlank);
            SS->setText(row, 6, t.subject);
        }
    }
    SS->setMaxRows(row);
    // The first row is selected and shown, and the window is centred only after a load that found
    // rows.
    SS->setActiveCell(1, 1);
    ShowRow(SS->activeRow());
    CentreOnScreen(this);
    return true;
}

// With an empty grid the fields are reset to address mode with the sender selected. Otherwise any
// column 3 text other than kByAddress means subject mode, and any column 5 text other than
// kRecipient selects the sender. The row is not range-checked here.
void Frm08101::ShowRow(int row) {
    if (SS->maxRows() == 0) {
        txtGyo->clear();
        setMode(true);
        opt[0]->setChecked(true);
        txtMAddr->clear();
        txtSubject->clear();
        return;
    }
    txtGyo->setText(SS->text(row, 2));
    if (SS->text(row, 3) != kByAddress) {
        setMode(false);
        txtMAddr->clear();
        txtSubject->setText(SS->text(row, 6));
        return;
    }
    setMode(true);
    opt[SS->text(row, 5) == kRecipient ? 1 : 0]->setChecked(true);
    txtMAddr->setText(SS->text(row, 4));
    txtSubject->clear();
}

bool Frm08101::CheckInput() {
    // Only half-width blanks count as blank, as when the name is stored.
    if (NullToBlank(txtGyo->text()) == u" ") {
        ShowMessage(QStringLiteral("メールの種類名は必ず入力してください。"), MsgIcon::Critical);
        txtGyo->setFocus();
        return false;
    }
    // An empty address or subject would make every mail this mail type.
    if (optF[0]->isChecked() && txtMAddr->text().trimmed().isEmpty()) {
        ShowWarn(
            QStringLiteral("振り分けに使うメールアドレスを入力してください。"
                           "空のままでは、すべてのメールがこのメールの種類になります。"));
        txtMAddr->setFocus();
        return false;
    }
    if (optF[1]->isChecked() && txtSubject->text().trimmed().isEmpty()) {
        ShowWarn(
            QStringLiteral("件名に含まれる文字を入力してください。"
                           "空のままでは、すべてのメールがこのメールの種類になります。"));
        txtSubject->setFocus();
        return false;
    }
    return true;
}

// Any earlier unsaved record is removed first, so at most one exists. unsavedNew_ is set before
// setActiveCell, so if selecting the row reaches the row handler, the ids match and the new record
// is kept. The new grid row holds only the id.
bool Frm08101::FuncInsert() {
    dropUnsavedNew();
    Error e;
    qint64 id = 0;
    if (!store_.insert(&id, &e)) {
        ShowErr(e);
        return false;
    }
    unsavedNew_ = id;
    const int row = SS->maxRows() + 1;
    SS->setMaxRows(row);
    SS->setText(row, 1, QString::number(id));
    SS->setActiveCell(row, 1);
    txtGyo->setFocus();
    ShowRow(SS->activeRow());
    return true;
}

// A mail type made by 新規 and never saved would stay blank in the table.
void Frm08101::dropUnsavedNew() {
    // std::exchange clears unsavedNew_ before anything else. A call made again while the grid row
    // is being deleted therefore returns at once. If remove fails, the id is forgotten and the
    // grid row stays.
    const qint64 id = std::exchange(unsavedNew_, 0);
    if (id == 0) return;
    Error e;
    if (!store_.remove(id, &e)) {
        ShowErr(e);
        return;
    }
    // Searches from the bottom because new rows are appended at the end, and it deletes only the
    // first match.
    for (int row = SS->maxRows(); row >= 1; --row) {
        if (SS->text(row, 1) != QString::number(id)) continue;
        SS->deleteRow(row);
        SS->setMaxRows(SS->maxRows() - 1);
        break;
    }
}

void Frm08101::closeEvent(QCloseEvent* event) {
    dropUnsavedNew();
    QWidget::closeEvent(event);
}

// The id is parsed from column 1 of the active row into a double and cut to qint64. The record is
// built from every field, even those of the method not in use, but the grid shows only the chosen
// method's columns. found reports whether the record still existed.
bool Frm08101::FuncUpdate() {
    const int row = SS->activeRow();
    double id = 0;
    if (row < 1 || !IsNumeric(SS->text(row, 1), &id)) {
        ShowWarn(kVanished);
        return false;
    }
    MailType t;
    t.id = qint64(id);
    t.name = NullToBlank(txtGyo->text());
    t.byAddress = optF[0]->isChecked();
    t.address = NullToBlank(txtMAddr->text());
    t.sender = opt[0]->isChecked();
    t.subject = NullToBlank(txtSubject->text());
    Error e;
    bool found = false;
    const bool ok = store_.update(t, &found, &e);
    // The grid shows what the user saved, even when storing it failed.
    if (found) {
        SS->setText(row, 2, t.name);
        SS->setText(row, 3, t.byAddress ? kByAddress : kBySubject);
        SS->setText(row, 4, t.byAddress ? t.address : kBlank);
        // Subject mode gives a blank. Address mode gives the sender or recipient label.
        SS->setText(row, 5, !t.byAddress ? kBlank : t.sender ? kSender : kRecipient);
        SS->setText(row, 6, t.byAddress ? kBlank : t.subject);
    }
    if (!ok) {
        ShowErr(e);
        return false;
    }
    if (!found) {
        ShowWarn(kVanished);
        return false;
    }
    // Once saved, the new record is no longer removed when the user leaves its row or closes the
    // window.
    if (t.id == unsavedNew_) unsavedNew_ = 0;
    return true;
}

// Returns false without a message when no valid row is active. The question always gives the
// number of dependent rule settings and adds the count of imported data only when there is any.
// After removal the same row index stays active, clamped to the last row: deleting row 3 of 3
// leaves row 2 active. An empty grid makes ShowRow clear the fields.
bool Frm08101::FuncDelete() {
    const int row = SS->activeRow();
    double id = 0;
    if (row < 1 || row > SS->maxRows() || !IsNumeric(SS->text(row, 1), &id)) return false;
    Error e;
    qint64 rules = 0, rows = 0;
    if (!store_.usage(qint64(id), &rules, &rows, &e)) {
        ShowErr(e);
        return false;
    }
    QString question = QStringLiteral(
                           "メールの種類「%1」を削除してもよろしいですか？\n"
                           "項目振分の設定 %2 件も削除されます。")
                           .arg(SS->text(row, 2).trimmed())
                           .arg(rules);
    if (rows > 0)
        question += QStringLiteral(
                        "\nこの種類で取り込んだデータ %1 件は残りますが、"
                        "メールの種類は空欄になります。")
                        .arg(rows);
    if (AskYesNo(question) != MsgAnswer::Yes) return false;
    if (!store_.remove(qint64(id), &e)) {
        ShowErr(e);
        return false;
    }
    // Forgetting the id keeps dropUnsavedNew from removing an already deleted record again.
    if (qint64(id) == unsavedNew_) unsavedNew_ = 0;
    SS->deleteRow(row);
    SS->setMaxRows(SS->maxRows() - 1);
    if (SS->maxRows() > 0) SS->setActiveCell(std::min(row, SS->maxRows()), 1);
    ShowRow(SS->activeRow());
    return true;
}

}  // namespace qlt::mailtypes
