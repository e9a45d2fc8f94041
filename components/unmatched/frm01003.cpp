/*
 * Shows a data table's kept mails that matched no mail type, and lets the user build a mail type
 * from one of them and then reclassify the listed mails. load calls FuncFind, which fills mails_
 * and the grid and shows row 1. showMail reads the chosen mail into shown_, which showMail and
 * modeChanged both use to fill the address field. cmdIns runs FuncInsert and refreshes with
 * FuncFind on success. cmdRun runs FuncFuriwake, which reclassifies every listed serial and
 * reloads. Grid rows count from 1, while mails_ counts from 0.
 */
#include "frm01003.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "formsupport.h"
#include "messages.h"
#include "spreadgrid.h"

namespace qlt::unmatched {

Frm01003::Frm01003(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
                   const QString& pSheetName, const QString& pVer, QWidget* parent)
    : QWidget(parent), store_(controlDb, dataDb, tableName) {
    lblTitle = SetUpComponentWindow(this, QStringLiteral("frm01003"), tableName, pSheetName, pVer);
    lblCount = Named(new QLabel(this), QStringLiteral("lblCount"));

    SS = Named(new SpreadGrid(this), QStringLiteral("SS"));
    SS->setMaxCols(3);
    SS->setHeaderText(1, QStringLiteral("受信日時"));
    SS->setHeaderText(2, QStringLiteral("差出人"));
    SS->setHeaderText(3, QStringLiteral("件名"));
    SS->setColWidth(1, 140);
    SS->setColWidth(2, 260);
    SS->setColWidth(3, 320);
    SS->setRowMode(true);

    txtMail = Named(new QPlainTextEdit(this), QStringLiteral("txtMail"));
    txtMail->setReadOnly(true);

    auto* fra = Named(new QGroupBox(QStringLiteral("このメールからメールの種類を作成"), this),
                      QStringLiteral("fra"));
    txtGyo = Named(new QLineEdit(fra), QStringLiteral("txtGyo"));
    // The object names, such as "optF(0)", are what the tests look up with findChild.
    optF[0] = Named(new QRadioButton(QStringLiteral("送信元(From:)のアドレス"), fra),
                    QStringLiteral("optF(0)"));
    optF[1] = Named(new QRadioButton(QStringLiteral("宛先(To:)のアドレス"), fra),
                    QStringLiteral("optF(1)"));
    optF[2] = Named(new QRadioButton(QStringLiteral("件名(Subject:)に含まれる文字"), fra),
                    QStringLiteral("optF(2)"));
    auto* modes = new QButtonGroup(this);
    // Button ids 0 to 2 match the optF indices: sender address, recipient address, subject text.
    for (int i = 0; i < 3; ++i) modes->addButton(optF[i], i);
    optF[0]->setChecked(true);
    txtMAddr = Named(new QLineEdit(fra), QStringLiteral("txtMAddr"));
    txtSubject = Named(new QLineEdit(fra), QStringLiteral("txtSubject"));
    cmdIns = Named(new QPushButton(QStringLiteral("メールの種類を作成 (&A)"), fra),
                   QStringLiteral("cmdIns"));
    auto* typeLayout = new QGridLayout(fra);
    typeLayout->addWidget(new QLabel(QStringLiteral("メールの種類名："), fra), 0, 0);
    typeLayout->addWidget(txtGyo, 0, 1, 1, 2);
    typeLayout->addWidget(optF[0], 1, 0);
    typeLayout->addWidget(optF[1], 1, 1);
    typeLayout->addWidget(txtMAddr, 1, 2);
    typeLayout->addWidget(optF[2], 2, 0, 1, 2);
    typeLayout->addWidget(txtSubject, 2, 2);
    typeLayout->addWidget(cmdIns, 3, 2, Qt::AlignRight);

    cmdRun = Named(new QPushButton(QStringLiteral("一覧のメールを振り分け直す (&R)"), this),
                   QStringLiteral("cmdRun"));
    cmdRun->setToolTip(
        QStringLiteral("今のメールの種類と項目振分で、一覧のメールを登録し直します。"));
    cmdEnd = Named(new QPushButton(QStringLiteral("終了 (&Q)"), this), QStringLiteral("cmdEnd"));

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(SS);
    split->addWidget(txtMail);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdRun);
    buttons->addWidget(cmdEnd);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(lblCount);
    layout->addWidget(split, 1);
    layout->addWidget(fra);
    layout->addLayout(buttons);
    resize(820, 720);

    // The grid reports a row counted from 1, which showMail maps to mails_[row - 1].
    connect(SS, &SpreadGrid::activeRowChanged, this, [this](int row) { showMail(row); });
    connect(modes, &QButtonGroup::idToggled, this, [this] { modeChanged(); });
    // The list is refreshed only when a mail type was created.
    connect(cmdIns, &QPushButton::clicked, this, [this] {
        if (FuncInsert()) FuncFind();
    });
    connect(cmdRun, &QPushButton::clicked, this, [this] { FuncFuriwake(); });
    connect(cmdEnd, &QPushButton::clicked, this, &QWidget::close);
    // Sets the enabled state for the default sender mode before any mail is read; shown_ is still
    // empty here.
    modeChanged();
}

// Centres the window, then lists the mails; the result is FuncFind's.
bool Frm01003::load() {
    CentreOnScreen(this);
    return FuncFind();
}

// On a list error, shows the error and leaves the grid as it was. Otherwise it sizes the grid to
// mails_ and formats each received time with the C locale (for example "2026/12/01 08:15:00").
// With no mails both buttons are disabled and shown_ and the text are cleared; otherwise row 1 is
// selected and shown.
bool Frm01003::FuncFind() {
    Error e;
    if (!store_.list(&mails_, &e)) {
        ShowErr(e);
        return false;
    }
    SS->setMaxRows(int(mails_.size()));
    const QLocale c = QLocale::c();
    for (int i = 0; i < mails_.size(); ++i) {
        const mail::KeptMail& m = mails_[i];
        SS->setRowTexts(i + 1, {c.toString(m.received, QStringLiteral("yyyy/MM/dd HH:mm:ss")),
                                m.sender, m.subject});
    }
    lblCount->setText(
        QStringLiteral("メールの種類に当てはまらなかったメール：%1 件").arg(mails_.size()));
    cmdRun->setEnabled(!mails_.isEmpty());
    cmdIns->setEnabled(!mails_.isEmpty());
    if (mails_.isEmpty()) {
        shown_ = ReadableMail{};
        txtMail->clear();
    } else {
        SS->setActiveCell(1, 1);
        showMail(1);
    }
    return true;
}

void Frm01003::showMail(int row) {
    // Ignores rows outside 1 to mails_.size(), including 0 for an empty grid.
    if (row < 1 || row > mails_.size()) return;
    Error e;
    if (!store_.read(mails_[row - 1].serial, &shown_, &e)) {
        txtMail->clear();
        ShowErr(e);
        return;
    }
    txtMail->setPlainText(
        QStringLiteral("From: %1\nTo: %2\nDate: %3\nSubject: %4\n\n%5")
            .arg(shown_.from, shown_.to, shown_.date, shown_.subject,
                 QString(shown_.body).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
    // Recipient mode offers the To address; both other modes fill in the sender, though the field
    // is disabled in subject mode.
    txtMAddr->setText(optF[1]->isChecked() ? shown_.recipientAddress : shown_.senderAddress);
    txtSubject->setText(shown_.subject);
}

// Enables the address field for the two address modes and the subject field for subject mode.
// Switching to an address mode refills the address from shown_, replacing any text the user typed.
void Frm01003::modeChanged() {
    txtMAddr->setEnabled(!optF[2]->isChecked());
    txtSubject->setEnabled(optF[2]->isChecked());
    if (!optF[2]->isChecked())
        txtMAddr->setText(optF[1]->isChecked() ? shown_.recipientAddress : shown_.senderAddress);
}

// The name and address are trimmed. The subject is only checked trimmed and is passed as typed, so
// surrounding blanks reach addMailType.
bool Frm01003::FuncInsert() {
    const QString name = txtGyo->text().trimmed();
    const bool bySubject = optF[2]->isChecked();
    const QString address = txtMAddr->text().trimmed();
    const QString subject = txtSubject->text();
    if (name.isEmpty()) {
        ShowMessage(QStringLiteral("メールの種類名を入力してください。"));
        txtGyo->setFocus();
        return false;
    }
    // An empty address or subject text would make every mail this mail type.
    if (!bySubject && address.isEmpty()) {
        ShowMessage(QStringLiteral("メールアドレスを入力してください。"));
        txtMAddr->setFocus();
        return false;
    }
    if (bySubject && subject.trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("件名に含まれる文字を入力してください。"));
        txtSubject->setFocus();
        return false;
    }
    Error e;
    qint64 id = 0;
    // Subject mode passes an empty address. The flag is true only in sender mode. The new id is
    // not used here.
    if (!store_.addMailType(name, bySubject ? QString() : address, optF[0]->isChecked(), subject,
                            &id, &e)) {
        ShowErr(e);
        return false;
    }
    ShowMessage(QStringLiteral("メールの種類「%1」を作成しました。項目振分を設定してから、"
                               "一覧のメールを振り分け直してください。")
                    .arg(name),
                MsgIcon::Information);
    // Only the name is cleared, so the mode and match text stay for another try.
    txtGyo->clear();
    return true;
}

bool Frm01003::FuncFuriwake() {
    // With nothing listed it returns true at once, showing no message.
    if (mails_.isEmpty()) return true;
    QList<qint64> serials;
    for (const mail::KeptMail& m : mails_) serials << m.serial;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Error e;
    int stored = 0;
    const bool ok = store_.reclassify(serials, &stored, &e);
    // The cursor is restored before any message box is shown.
    RestoreCursor();
    if (!ok) {
        ShowErr(e);
        return false;
    }
    ShowMessage(QStringLiteral("%1 件のメールを登録しました。").arg(stored), MsgIcon::Information);
    // Reloading drops the mails that reclassify stored, which empties the list in the test.
    return FuncFind();
}

}  // namespace qlt::unmatched
