#include "frm01004.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "accountstore.h"
#include "database.h"
#include "formsupport.h"
#include "gridlayout.h"
#include "mailstore.h"
#include "mailtext.h"
#include "messages.h"
#include "routines.h"
#include "scramble.h"
#include "spreadgrid.h"

namespace qlt::mail {

namespace {

const QString kDefaultPort = QStringLiteral("110");
// Empty text, not null: a null string would be stored as NULL.
const QString kEmpty = QStringLiteral("");

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

// Items of cboSecurity, in the order of the stored values.
const QString kPasswordMask = QStringLiteral("●●●●●●●●");

const QStringList kSecurityNames = {QStringLiteral("なし"), QStringLiteral("STARTTLS"),
                                    QStringLiteral("SSL/TLS")};

// The grid's text for a stored setting; empty for NULL (by the port).
QString SecurityCell(const QVariant& stored) {
    bool ok = false;
    const int value = stored.toInt(&ok);
    return !stored.isNull() && ok && value >= 0 && value < kSecurityNames.size()
               ? kSecurityNames[value]
               : QString();
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

}  // namespace

Frm01004::Frm01004(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
                   const QString& pSheetName, const QString& pVer, QWidget* parent)
    : QWidget(parent), control_(controlDb), data_(dataDb), table_(tableName) {
    lblTitle = SetUpComponentWindow(this, QStringLiteral("frm01004"), tableName, pSheetName, pVer);

    SS = new SpreadGrid(this);
    SS->setObjectName(QStringLiteral("SS"));
    SS->setMaxCols(9);
    const QStringList heads = {
        QStringLiteral("ID"),     QStringLiteral("アカウント名"), QStringLiteral("POP3サーバ"),
        QStringLiteral("ポート"), QStringLiteral("ユーザID"),     QStringLiteral("パスワード"),
        QStringLiteral("削除"),   QStringLiteral("接続の保護"),   QStringLiteral("CAファイル")};
    for (int c = 1; c <= 9; ++c) SS->setHeaderText(c, heads[c - 1]);
    SS->setColWidth(1, 40);
    SS->setColWidth(2, 160);
    SS->setColWidth(3, 160);
    SS->setColWidth(4, 50);
    SS->setColWidth(7, 40);
    SS->setColWidth(8, 70);

    txtAccount = Edit(this, "txtAccount");
    txtServer = Edit(this, "txtServer");
    txtPort = Edit(this, "txtPort");
    txtPort->setText(kDefaultPort);
    txtUserId = Edit(this, "txtUserId");
    txtPass = Edit(this, "txtPass");
    txtPass->setEchoMode(QLineEdit::Password);
    chkDel = new QCheckBox(QStringLiteral("対象データを受信後、サーバから削除"), this);
    chkDel->setObjectName(QStringLiteral("chkDel"));

    cmdRecv =
        Button(this, "cmdRecv", QStringLiteral("受 信   ＆   デ ー タ ベ ー ス 登 録    (&R)"));
    cmdOutlook = Button(this, "cmdOutlook", QStringLiteral("Thunderbird の設定を読み込む"));
    cmdNew = Button(this, "cmdNew", QStringLiteral("新規 (&N)"));
    cmdUpd = Button(this, "cmdUpd", QStringLiteral("更新 (&U)"));
    cmdDel = Button(this, "cmdDel", QStringLiteral("削除 (&C)"));
    cmdEnd = Button(this, "cmdEnd", QStringLiteral("終了 (&Q)"));

    txt = new QPlainTextEdit(this);
    txt->setObjectName(QStringLiteral("txt"));
    txt->setReadOnly(true);
    txt->setMaximumBlockCount(0);
    // The summary and long server lines are read whole.
    txt->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    // Made last, so that they come last in the tab order.
    cboSecurity = new QComboBox(this);
    cboSecurity->setObjectName(QStringLiteral("cboSecurity"));
    cboSecurity->addItems(kSecurityNames);
    txtCaFile = Edit(this, "txtCaFile");
    txtCaFile->setPlaceholderText(QStringLiteral("(システムの認証局のみ)"));
    cmdCaFile = Button(this, "cmdCaFile", QStringLiteral("参照..."));

    auto* boxes = new QGridLayout;
    const auto label = [this](const QString& text) { return new QLabel(text, this); };
    boxes->addWidget(label(QStringLiteral("アカウント名：")), 0, 0);
    boxes->addWidget(txtAccount, 0, 1, 1, 3);
    boxes->addWidget(label(QStringLiteral("メール(POP3)サーバ：")), 1, 0);
    boxes->addWidget(txtServer, 1, 1);
    boxes->addWidget(label(QStringLiteral("ポート：")), 1, 2);
    boxes->addWidget(txtPort, 1, 3);
    boxes->addWidget(label(QStringLiteral("接続の保護：")), 1, 4);
    boxes->addWidget(cboSecurity, 1, 5);
    boxes->addWidget(label(QStringLiteral("ユーザID：")), 2, 0);
    boxes->addWidget(txtUserId, 2, 1);
    boxes->addWidget(label(QStringLiteral("パスワード：")), 2, 2);
    boxes->addWidget(txtPass, 2, 3);
    boxes->addWidget(label(QStringLiteral("CAファイル：")), 2, 4);
    auto* caFile = new QHBoxLayout;
    caFile->addWidget(txtCaFile, 1);
    caFile->addWidget(cmdCaFile);
    boxes->addLayout(caFile, 2, 5);
    boxes->addWidget(chkDel, 3, 1, 1, 3);

    auto* edits = new QHBoxLayout;
    edits->addWidget(cmdNew);
    edits->addWidget(cmdUpd);
    edits->addWidget(cmdDel);
    edits->addStretch();
    edits->addWidget(cmdOutlook);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cmdRecv, 1);
    bottom->addWidget(cmdEnd);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(SS, 2);
    layout->addLayout(edits);
    layout->addLayout(boxes);
    layout->addLayout(bottom);
    layout->addWidget(txt, 3);
    resize(760, 640);

    resetLog();
    clock_ = [] { return QDateTime::currentDateTime(); };

    ConnectRecordGrid(SS, this, [this](int row) { ShowAccountRow(row); });
    connect(cmdNew, &QPushButton::clicked, this, [this] { FuncInsert(); });
    connect(cmdUpd, &QPushButton::clicked, this, [this] { FuncUpdate(); });
    connect(cmdDel, &QPushButton::clicked, this, [this] { FuncDelete(); });
    connect(cmdRecv, &QPushButton::clicked, this, &Frm01004::cmdRecv_Click);
    connect(cmdOutlook, &QPushButton::clicked, this, &Frm01004::cmdOutlook_Click);
    connect(cmdEnd, &QPushButton::clicked, this, &QWidget::close);
    connect(cboSecurity, &QComboBox::activated, this, [this] { securityByPort_ = false; });
    connect(txtPort, &QLineEdit::textChanged, this, [this] {
        if (securityByPort_) showSecurity(QString());
    });
    connect(cmdCaFile, &QPushButton::clicked, this, &Frm01004::cmdCaFile_Click);
    showSecurity(QString());
}

Frm01004::~Frm01004() = default;

bool Frm01004::load() {
    Error e;
    QList<Account> accounts;
    if (!AccountStore(control_).list(&accounts, &e)) {
        ShowErr(e);
        return false;
    }
    if (accounts.isEmpty()) {
        SS->setMaxRows(0);
        return true;
    }
    int row = 0;
    SS->setMaxRows(500);
    for (const Account& a : accounts) {
        ++row;
        if (row > SS->maxRows()) SS->setMaxRows(SS->maxRows() + 500);
        writeRow(row, a);
    }
    SS->setMaxRows(row);
    SS->setActiveCell(1, 1);
    ShowAccountRow(SS->activeRow());
    CentreOnScreen(this);
    return true;
}

void Frm01004::writeRow(int row, const Account& a) {
    // The grid shows that a password is set, never the password.
    passwords_.insert(a.id.toString(), a.password);
    const QVariantList values{a.id,
                              a.name,
                              a.server,
                              a.port,
                              a.userId,
                              a.password.isEmpty() ? QString() : kPasswordMask,
                              a.deleteFromServer,
                              SecurityCell(a.security),
                              a.caFile};
    for (int c = 1; c <= values.size(); ++c) {
        const QVariant& v = values[c - 1];
        SS->setText(row, c, v.isNull() ? QString() : v.toString());
    }
}

void Frm01004::ShowAccountRow(int row) {
    if (SS->maxRows() == 0) {
        txtAccount->clear();
        txtServer->clear();
        txtUserId->clear();
        txtPass->clear();
        txtPort->setText(kDefaultPort);
        chkDel->setChecked(false);
        showSecurity(QString());
        txtCaFile->clear();
        return;
    }
    txtAccount->setText(SS->text(row, 2));
    txtServer->setText(SS->text(row, 3));
    txtPort->setText(SS->text(row, 4));
    txtUserId->setText(SS->text(row, 5));
    txtPass->setText(passwords_.value(SS->text(row, 1)));
    chkDel->setChecked(SS->text(row, 7) != u"0");
    showSecurity(SS->text(row, 8));
    txtCaFile->setText(SS->text(row, 9));
}

// stored: a grid text of SecurityCell; empty follows the port.
void Frm01004::showSecurity(const QString& stored) {
    const int index = kSecurityNames.indexOf(stored);
    securityByPort_ = index < 0;
    if (index >= 0) {
        cboSecurity->setCurrentIndex(index);
        return;
    }
    bool ok = false;
    const uint port = this->port().toUInt(&ok);
    cboSecurity->setCurrentIndex(
        int(ok && port <= 65535 ? DefaultSecurity(quint16(port)) : Security::None));
}

void Frm01004::cmdCaFile_Click() {
    const QString start = txtCaFile->text().trimmed();
    const QString chosen =
        pickFile_ ? pickFile_(start)
                  : QFileDialog::getOpenFileName(
                        this, QStringLiteral("CA ファイルの選択"), start,
                        QStringLiteral("PEM 証明書 (*.pem *.crt *.cer);;すべてのファイル (*)"));
    if (!chosen.isEmpty()) txtCaFile->setText(chosen);
}

bool Frm01004::FuncInsert() {
    Error e;
    Account added;
    if (!AccountStore(control_).add(&added, &e)) {
        ShowErr(e);
        return false;
    }
    const int row = SS->maxRows() + 1;
    SS->setMaxRows(row);
    SS->setActiveCell(row, 1);
    SS->setText(row, 1, added.id.toString());
    SS->setText(row, 4, QStringLiteral("110"));
    SS->setText(row, 7, QStringLiteral("0"));
    txtAccount->setFocus();
    ShowAccountRow(SS->activeRow());
    return true;
}

bool Frm01004::FuncUpdate() {
    const int row = SS->activeRow();
    QString stored;
    Error e;
    if (!ScramblePassword(txtPass->text(), &stored, &e)) {
        ShowWarn(e.description);
        txtPass->setFocus();
        return false;
    }
    double id = 0;
    if (row < 1 || !IsNumeric(SS->text(row, 1), &id)) {
        ShowWarn(QStringLiteral("なぜか？更新対象のメールアカウントがデータベースにありません。"));
        return false;
    }
    double port = 0;
    if (!IsNumeric(txtPort->text(), &port)) txtPort->setText(kDefaultPort), port = 110;
    const int portNumber = int(std::nearbyint(port));
    if (portNumber < 0 || portNumber > 65535) {
        ShowErr(QStringLiteral("ポートには 0～65535 の整数を指定してください。"));
        txtPort->setFocus();
        return false;
    }
    Account account;
    account.id = qint64(id);
    account.name = txtAccount->text();
    account.server = txtServer->text();
    account.port = portNumber;
    account.userId = txtUserId->text();
    account.password = txtPass->text();
    account.deleteFromServer = chkDel->isChecked() ? 1 : 0;
    account.security = securityByPort_ ? QVariant() : QVariant(cboSecurity->currentIndex());
    account.caFile = txtCaFile->text().trimmed();
    Account saved;
    bool found = false;
    if (!AccountStore(control_).update(account, &saved, &found, &e)) {
        ShowErr(e);
        return false;
    }
    if (!found) {
        ShowWarn(QStringLiteral("なぜか？更新対象のメールアカウントがデータベースにありません。"));
        return false;
    }
    writeRow(row, saved);
    return true;
}

bool Frm01004::FuncDelete() {
    const int row = SS->activeRow();
    double id = 0;
    if (row < 1 || row > SS->maxRows() || !IsNumeric(SS->text(row, 1), &id)) return false;
    Error e;
    if (!AccountStore(control_).remove(qint64(id), &e)) {
        ShowErr(e);
        return false;
    }
    SS->deleteRow(row);
    SS->setMaxRows(SS->maxRows() - 1);
    if (SS->maxRows() > 0) SS->setActiveCell(std::min(row, SS->maxRows()), 1);
    ShowAccountRow(SS->activeRow());
    return true;
}

void Frm01004::cmdRecv_Click() {
    if (running_) return;
    double port = 0;
    if (txtServer->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("メール受信サーバ(POP3サーバ)を指定してください。"));
        txtServer->setFocus();
        return;
    }
    if (!IsNumeric(txtPort->text(), &port)) {
        ShowMessage(QStringLiteral("ポートには、整数を指定してください。規定値は110です。"));
        txtPort->setText(kDefaultPort);
        txtPort->setFocus();
        return;
    }
    if (txtUserId->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("ユーザIDを入力してください。"));
        txtUserId->setFocus();
        return;
    }
    if (txtPass->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("パスワードを入力してください。"));
        txtPass->setFocus();
        return;
    }
    for (QLineEdit* box : {txtServer, txtUserId, txtPass}) {
        const QString unsafe = UnsafeAccountText(box == txtServer ? box->text() : QString(),
                                                 box == txtUserId ? box->text() : QString(),
                                                 box == txtPass ? box->text() : QString());
        if (!unsafe.isEmpty()) {
            ShowWarn(unsafe);
            box->setFocus();
            return;
        }
    }

    MailStore store(control_, data_, table_);
    store.setLog([this](const QString& t) { appendLog(t); });
    store.setClock(clock_);
    bool found = false;
    Error e;
    if (!store.loadMailTypes(&found, &e)) {
        ShowErr(e);
        return;
    }
    if (!found) return;

    running_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The run reads the boxes as it goes and holds the control transaction:
    // nothing that changes them may run meanwhile.
    const QList<QWidget*> locked = {cmdEnd, cmdRecv,     cmdNew,    cmdUpd,   cmdDel,    cmdOutlook,
                                    SS,     txtAccount,  txtServer, txtPort,  txtUserId, txtPass,
                                    chkDel, cboSecurity, txtCaFile, cmdCaFile};
    for (QWidget* w : locked) w->setEnabled(false);
    // The whole run, also what the box trims away, goes to a file of its own.
    // Beside the control file; with a server, in this PC's own DB folder.
    const QString logBase = control_.path().isEmpty()
                                ? QDir::current().absoluteFilePath(QStringLiteral("DB"))
                                : QFileInfo(control_.path()).absolutePath();
    if (runLog_.open(logBase + QStringLiteral("/log"),
                     clock_ ? clock_() : QDateTime::currentDateTime()))
        runLog_.write(protocolLogHeader());
    Pop3Session session(*this, socketFactory_);
    session.setTimeoutMs(timeoutMs_);
    ReceiveRun run(*this, store, session, clock_);
    const bool ok = run.run();
    runLog_.close();
    for (QWidget* w : locked) w->setEnabled(true);
    RestoreCursor();
    running_ = false;
    if (!ok && run.storeFailed())
        ShowErr(run.failureText());
    else if (!ok && run.securityFailed())
        ShowErr(run.securityFailureText());
    else if (run.rejectedCount() > 0)
        ShowWarn(QStringLiteral("%1 件のメールは登録できなかったため、サーバに残しました。"
                                "理由は受信ログをご覧ください。")
                     .arg(run.rejectedCount()));
}

void Frm01004::cmdOutlook_Click() {
    if (!accounts_) accounts_ = std::make_unique<ThunderbirdAccounts>();
    QString def;
    if (!accounts_->GetRegString(AccountManagerKey(), QStringLiteral("Default Mail Account"),
                                 &def)) {
        ShowMessage(QStringLiteral("Thunderbird の設定が見つかりません。"));
        return;
    }
    for (int n = 1; n <= 101; ++n) {
        const QString key = AccountManagerKey() + QStringLiteral("\\Accounts\\") +
                            QStringLiteral("%1").arg(n, int(def.size()), 10, QLatin1Char('0'));
        QString name, value;
        if (!accounts_->GetRegString(key, QStringLiteral("SMTP Display Name"), &name)) return;
        if (!FuncInsert()) return;
        txtAccount->setText(name);
        if (accounts_->GetRegString(key, QStringLiteral("POP3 Server"), &value))
            txtServer->setText(value);
        if (accounts_->GetRegString(key, QStringLiteral("POP3 User Name"), &value))
            txtUserId->setText(value);
        if (accounts_->GetRegString(key, QStringLiteral("POP3 Port"), &value))
            txtPort->setText(value);
        if (!FuncUpdate()) return;
    }
}

QString Frm01004::server() const { return txtServer->text(); }
QString Frm01004::port() const {
    // The check accepts any number; the connection wants a whole one.
    double value = 0;
    return IsNumeric(txtPort->text(), &value) ? QString::number(qint64(std::nearbyint(value)))
                                              : txtPort->text();
}
QString Frm01004::userId() const { return txtUserId->text(); }
QString Frm01004::password() const { return txtPass->text(); }
bool Frm01004::deleteFromServer() const { return chkDel->isChecked(); }
std::optional<Security> Frm01004::security() const {
    if (securityByPort_) return std::nullopt;
    return Security(cboSecurity->currentIndex());
}
QString Frm01004::caFile() const { return txtCaFile->text().trimmed(); }

void Frm01004::appendLog(const QString& text) {
    log_ += text;
    runLog_.write(text);
    const QString shown = LogTextForDisplay(text);
    txt->moveCursor(QTextCursor::End);
    txt->insertPlainText(shown);
    txt->moveCursor(QTextCursor::End);
    txt->ensureCursorVisible();
}

void Frm01004::resetLog() {
    log_ = protocolLogHeader();
    txt->setPlainText(QString(log_).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    txt->moveCursor(QTextCursor::End);
}

void Frm01004::closeEvent(QCloseEvent* event) {
    // A run in progress owns the connection and the transaction.
    if (running_) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace qlt::mail
