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

#include "database.h"
#include "formsupport.h"
#include "gridlayout.h"
#include "messages.h"
#include "routines.h"
#include "spreadgrid.h"

namespace qlt::mailtypes {

namespace {

const QString kByAddress = QStringLiteral("メールアドレス");
const QString kBySubject = QStringLiteral("Subject");
const QString kSender = QStringLiteral("送信元");
const QString kRecipient = QStringLiteral("宛先");
const QString kBlank = QStringLiteral(" ");

QString Text(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

}  // namespace

Frm08101::Frm08101(db::Connection& vDB, db::Connection&, const QString& pTblName,
                   const QString& pSheetName, const QString& pVer, QWidget* parent)
    : QWidget(parent), vDB_(vDB), table_(pTblName) {
    lblTitle = SetUpComponentWindow(this, QStringLiteral("frm08101"), pTblName, pSheetName, pVer);

    SS = Named(new SpreadGrid(this), QStringLiteral("SS"));
    SS->setMaxCols(6);
    const QStringList heads = {QString(),
                               QStringLiteral("メールの種類"),
                               QStringLiteral("振分方法"),
                               QStringLiteral("メールアドレス"),
                               QStringLiteral("送信元 or 宛先"),
                               QStringLiteral("メールの件名に含まれる文字")};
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

    setMode(true);
    opt[0]->setChecked(true);

    connect(optF[0], &QRadioButton::toggled, this, [this](bool on) {
        if (on) setMode(true);
    });
    connect(optF[1], &QRadioButton::toggled, this, [this](bool on) {
        if (on) setMode(false);
    });
    ConnectRecordGrid(SS, this, [this](int row) { ShowRow(row); });
    connect(cmdNew, &QPushButton::clicked, this, [this] { FuncInsert(); });
    connect(cmdUpd, &QPushButton::clicked, this, [this] {
        if (CheckInput()) FuncUpdate();
    });
    connect(cmdDel, &QPushButton::clicked, this, [this] { FuncDelete(); });
    connect(cmdEnd, &QPushButton::clicked, this, &QWidget::close);
}

void Frm08101::setMode(bool byAddress) {
    optF[byAddress ? 0 : 1]->setChecked(true);
    fra[0]->setEnabled(byAddress);
    fra[1]->setEnabled(!byAddress);
}

bool Frm08101::load() {
    Error e;
    db::Recordset rs;
    if (!rs.open(vDB_, QStringLiteral("SELECT * FROM メールの種類 WHERE テーブル名=?"), {table_},
                 db::Recordset::Cursor::ForwardOnly, &e)) {
        ShowErr(e);
        return false;
    }
    if (rs.eof()) {
        SS->setMaxRows(0);
        return true;
    }
    SS->setMaxRows(500);
    int row = 0;
    for (; !rs.eof(); rs.moveNext()) {
        ++row;
        if (row > SS->maxRows()) SS->setMaxRows(SS->maxRows() + 500);
        SS->setText(row, 1, Text(rs.value(QStringLiteral("ID"))));
        SS->setText(row, 2, Text(rs.value(QStringLiteral("メールの種類"))));
        if (rs.value(QStringLiteral("MailOrSubject")).toInt() == 0 &&
            !rs.value(QStringLiteral("MailOrSubject")).isNull()) {
            SS->setText(row, 3, kByAddress);
            SS->setText(row, 4, Text(rs.value(QStringLiteral("メールアドレス"))));
            const QVariant to = rs.value(QStringLiteral("FromOrTo"));
            SS->setText(row, 5, !to.isNull() && to.toInt() == 0 ? kSender : kRecipient);
            SS->setText(row, 6, kBlank);
        } else {
            SS->setText(row, 3, kBySubject);
            SS->setText(row, 4, kBlank);
            SS->setText(row, 5, kBlank);
            SS->setText(row, 6, Text(rs.value(QStringLiteral("Subject"))));
        }
    }
    SS->setMaxRows(row);
    rs.close();
    SS->setActiveCell(1, 1);
    ShowRow(SS->activeRow());
    CentreOnScreen(this);
    return true;
}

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
    return true;
}

bool Frm08101::FuncInsert() {
    Error e;
    db::Recordset rs;
    const bool ok = rs.open(vDB_, QStringLiteral("SELECT * FROM メールの種類 WHERE 1=0"), {},
                            db::Recordset::Cursor::Keyset, &e) &&
                    rs.addNew(&e) && rs.setValue(QStringLiteral("テーブル名"), table_, &e) &&
                    rs.setValue(QStringLiteral("メールの種類"), kBlank, &e) &&
                    rs.setValue(QStringLiteral("MailOrSubject"), 0, &e) &&
                    rs.setValue(QStringLiteral("メールアドレス"), kBlank, &e) &&
                    rs.setValue(QStringLiteral("FromOrTo"), 0, &e) &&
                    rs.setValue(QStringLiteral("Subject"), kBlank, &e) && rs.update(&e);
    if (!ok) {
        ShowErr(e);
        return false;
    }
    const int row = SS->maxRows() + 1;
    SS->setMaxRows(row);
    SS->setText(row, 1, Text(rs.value(QStringLiteral("ID"))));
    SS->setActiveCell(row, 1);
    rs.close();
    txtGyo->setFocus();
    ShowRow(SS->activeRow());
    return true;
}

bool Frm08101::FuncUpdate() {
    const int row = SS->activeRow();
    double id = 0;
    Error e;
    db::Recordset rs;
    if (row >= 1 && IsNumeric(SS->text(row, 1), &id) &&
        !rs.open(vDB_, QStringLiteral("SELECT * FROM メールの種類\rWHERE ID = ?"), {qint64(id)},
                 db::Recordset::Cursor::Keyset, &e)) {
        ShowErr(e);
        return false;
    }
    if (rs.eof()) {
        ShowWarn(QStringLiteral("なぜか？更新対象の業者がデータベースにありません。"));
        return false;
    }
    // Each grid cell is written before its field, as the user sees it.
    const QString name = NullToBlank(txtGyo->text());
    SS->setText(row, 2, name);
    bool ok = rs.setValue(QStringLiteral("メールの種類"), name, &e);
    if (ok && optF[0]->isChecked()) {
        SS->setText(row, 3, kByAddress);
        ok = rs.setValue(QStringLiteral("MailOrSubject"), 0, &e);
        const QString address = NullToBlank(txtMAddr->text());
        SS->setText(row, 4, address);
        ok = ok && rs.setValue(QStringLiteral("メールアドレス"), address, &e);
        const bool sender = opt[0]->isChecked();
        ok = ok && rs.setValue(QStringLiteral("FromOrTo"), sender ? 0 : 1, &e);
        SS->setText(row, 5, sender ? kSender : kRecipient);
        SS->setText(row, 6, kBlank);
    } else if (ok) {
        SS->setText(row, 3, kBySubject);
        ok = rs.setValue(QStringLiteral("MailOrSubject"), 1, &e);
        SS->setText(row, 4, kBlank);
        SS->setText(row, 5, kBlank);
        const QString subject = NullToBlank(txtSubject->text());
        SS->setText(row, 6, subject);
        ok = ok && rs.setValue(QStringLiteral("Subject"), subject, &e);
    }
    if (!ok || !rs.update(&e)) {
        ShowErr(e);
        return false;
    }
    return true;
}

bool Frm08101::FuncDelete() {
    const int row = SS->activeRow();
    double id = 0;
    if (row < 1 || row > SS->maxRows() || !IsNumeric(SS->text(row, 1), &id)) return false;
    Error e;
    if (!vDB_.execute(QStringLiteral("DELETE FROM メールの種類\rWHERE ID = ?"), {qint64(id)}, &e)) {
        ShowErr(e);
        return false;
    }
    SS->deleteRow(row);
    SS->setMaxRows(SS->maxRows() - 1);
    if (SS->maxRows() > 0) SS->setActiveCell(std::min(row, SS->maxRows()), 1);
    ShowRow(SS->activeRow());
    return true;
}

}  // namespace qlt::mailtypes
