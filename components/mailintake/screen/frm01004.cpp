/*
 * Runs the mail-accounts screen. It holds a grid of stored accounts, boxes for the selected
 * account, a group for password or OAuth2 sign-in settings, and the controls of a receive run.
 * Selecting a row fills the boxes from the grid and from two id-keyed maps, passwords_ and auth_,
 * which writeRow keeps. New, Update and Delete go through AccountStore and then change the grid
 * row. Receiving checks the boxes and prepares a MailStore, then locks the editing widgets and
 * starts a ReceiveThread. The thread's signals drive the progress bar, the wait label and
 * runFinished, which unlocks everything. The import button turns each POP3 account found into an
 * insert followed by an update.
 */
#include "frm01004.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <utility>

#include "accountstore.h"
#include "appinfo.h"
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

// Used wherever a port box is reset or a non-numeric port is replaced.
const QString kDefaultPort = QStringLiteral("110");
// Empty text, not null: a null string would be stored as NULL.
const QString kEmpty = QStringLiteral("");

// Object names let each widget be found by name.
QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

// Items of cboSecurity, in the order of the stored values.
const QString kPasswordMask = QStringLiteral("●●●●●●●●");

// The index in this list is the stored security value and the combo index; SecurityCell and
// showSecurity convert through it.
const QStringList kSecurityNames = {QStringLiteral("なし"), QStringLiteral("STARTTLS"),
                                    QStringLiteral("SSL/TLS")};

// The grid's text for a stored setting; empty for NULL (by the port).
QString SecurityCell(const QVariant& stored) {
    // Anything outside 0..2, non-numeric or NULL gives an empty cell. An empty cell later makes
    // showSecurity follow the port again.
    bool ok = false;
    const int value = stored.toInt(&ok);
    return !stored.isNull() && ok && value >= 0 && value < kSecurityNames.size()
               ? kSecurityNames[value]
               : QString();
}

// Small mails move the figure too: one decimal below 10 KB.
QString DataSize(qint64 bytes) {
    // Worked values: 5,120 bytes gives "5.0 KB"; 512,000 gives "500 KB"; 2,048,000 gives 2000 KB,
    // which becomes "2.0 MB".
    const double kb = double(bytes) / 1024;
    if (kb < 10) return QStringLiteral("%1 KB").arg(kb, 0, 'f', 1);
    // Rounds half up: 10.5 KB shows as "11 KB".
    if (kb < 1024) return QStringLiteral("%1 KB").arg(qint64(kb + 0.5));
    return QStringLiteral("%1 MB").arg(kb / 1024, 0, 'f', 1);
}

const QStringList kAuthNames = {QStringLiteral("パスワード"), QStringLiteral("OAuth2")};
// In the order of the stored values of SecretPlace.
const QStringList kPlaceNames = {QStringLiteral("データベース (従来の方式)"),
                                 QStringLiteral("キーリング"),
                                 QStringLiteral("ファイル (設定フォルダ)")};
const QStringList kProviderNames = {QStringLiteral("Microsoft 365"), QStringLiteral("Google"),
                                    QStringLiteral("その他")};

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
    // Columns are 1-based: ID, name, server, port, user, password mask, delete flag, security text
    // and CA file. Other methods read these positions by number.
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
    // A new window starts with the usual POP3 port in the box.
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
    // A limit of 0 keeps every block, so the whole receive log stays in the box.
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
    cmdStop = Button(this, "cmdStop", QStringLiteral("中止 (&S)"));
    cmdStop->setEnabled(false);
    prgRecv = new QProgressBar(this);
    prgRecv->setObjectName(QStringLiteral("prgRecv"));
    prgRecv->setTextVisible(true);
    // An empty format hides the percentage until a run sets its own text.
    prgRecv->setFormat(QString());
    prgRecv->setValue(0);
    lblWait = new QLabel(this);
    lblWait->setObjectName(QStringLiteral("lblWait"));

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

    buildAuthGroup();

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cmdRecv, 1);
    bottom->addWidget(cmdStop);
    bottom->addWidget(cmdEnd);

    auto* progress = new QHBoxLayout;
    progress->addWidget(prgRecv, 1);
    progress->addWidget(lblWait);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(SS, 2);
    layout->addLayout(edits);
    layout->addLayout(boxes);
    layout->addWidget(grpAuth);
    layout->addLayout(bottom);
    layout->addLayout(progress);
    layout->addWidget(txt, 3);
    resize(760, 640);

    resetLog();
    // The default clock; the run log, the MailStore and the ReceiveThread all take their time from
    // clock_.
    clock_ = [] { return QDateTime::currentDateTime(); };

    // Moving to another row refills every box from that row.
    ConnectRecordGrid(SS, this, [this](int row) { ShowAccountRow(row); });
    connect(cmdNew, &QPushButton::clicked, this, [this] { FuncInsert(); });
    connect(cmdUpd, &QPushButton::clicked, this, [this] {
        if (!FuncUpdate()) return;
        // fileNote starts with a newline for appending to other messages; alone it is shown
        // without it.
        if (const QString note = fileNote(); !note.isEmpty())
            ShowMessage(note.mid(1), MsgIcon::Information);
    });
    connect(cmdDel, &QPushButton::clicked, this, [this] { FuncDelete(); });
    connect(cmdRecv, &QPushButton::clicked, this, &Frm01004::cmdRecv_Click);
    connect(cmdStop, &QPushButton::clicked, this, &Frm01004::cmdStop_Click);
    connect(cmdOutlook, &QPushButton::clicked, this, &Frm01004::cmdOutlook_Click);
    connect(cmdEnd, &QPushButton::clicked, this, &QWidget::close);
    // A security the user picks by hand stops the combo from following later port changes.
    connect(cboSecurity, &QComboBox::activated, this, [this] { securityByPort_ = false; });
    connect(txtPort, &QLineEdit::textChanged, this, [this] {
        // Only while security follows the port does a new port, such as 995, pick its default
        // protection again.
        if (securityByPort_) showSecurity(QString());
    });
    connect(cmdCaFile, &QPushButton::clicked, this, &Frm01004::cmdCaFile_Click);
    // Sets the combo for the default port before any account is shown.
    showSecurity(QString());
    // The secret file lies beside the settings file; setSecretFile can swap it out afterwards.
    secrets_ = std::make_unique<SecretStore>(SecretFileFor(SettingsFilePath()));
    // A blank account puts the authentication group in its password-method state.
    showAuth(Account{});
}

Frm01004::~Frm01004() {
    // A run still going is stopped and waited for while the log can still
    // take its last entries.
    if (job_) {
        // Disconnecting first keeps finished from reaching runFinished while the window is half
        // destroyed.
        job_->disconnect(this);
        job_.reset();
        // Closed only after the thread is gone, so its last log lines still reach the file.
        runLog_.close();
    }
}

void Frm01004::setSecretFile(const QString& path, bool keyring) {
    // Replaces the store wholesale; later token and account operations use the new file.
    secrets_ = std::make_unique<SecretStore>(path);
    secrets_->setKeyringEnabled(keyring);
}

// How the account signs in, and where its secrets are kept: beside the
// connection settings, in a group of its own.
void Frm01004::buildAuthGroup() {
    grpAuth = new QGroupBox(QStringLiteral("認証"), this);
    grpAuth->setObjectName(QStringLiteral("grpAuth"));
    // Combos are children of grpAuth, so locking the group during a run or sign-in disables them
    // as well.
    const auto combo = [this](const char* name, const QStringList& items) {
        auto* c = new QComboBox(grpAuth);
        c->setObjectName(QString::fromLatin1(name));
        c->addItems(items);
        return c;
    };
    cboAuth = combo("cboAuth", kAuthNames);
    cboSecretPlace = combo("cboSecretPlace", kPlaceNames);
    cmdMoveSecret =
        Button(grpAuth, "cmdMoveSecret", QStringLiteral("パスワードをキーリングへ移す"));
    cboProvider = combo("cboProvider", kProviderNames);
    txtTenant = Edit(grpAuth, "txtTenant");
    txtTenant->setPlaceholderText(QStringLiteral("organizations"));
    txtAuthUrl = Edit(grpAuth, "txtAuthUrl");
    txtTokenUrl = Edit(grpAuth, "txtTokenUrl");
    txtDeviceUrl = Edit(grpAuth, "txtDeviceUrl");
    txtScopes = Edit(grpAuth, "txtScopes");
    txtClientId = Edit(grpAuth, "txtClientId");
    txtClientSecret = Edit(grpAuth, "txtClientSecret");
    txtClientSecret->setEchoMode(QLineEdit::Password);
    txtClientSecret->setPlaceholderText(QStringLiteral("(不要なプロバイダでは空欄)"));
    cmdSignIn = Button(grpAuth, "cmdSignIn", QStringLiteral("ブラウザでサインイン"));
    cmdDeviceSignIn = Button(grpAuth, "cmdDeviceSignIn", QStringLiteral("コードでサインイン"));
    cmdSignOut = Button(grpAuth, "cmdSignOut", QStringLiteral("サインアウト"));
    lblSignIn = new QLabel(grpAuth);
    lblSignIn->setObjectName(QStringLiteral("lblSignIn"));

    auto* g = new QGridLayout(grpAuth);
    const auto label = [this](const QString& text) { return new QLabel(text, grpAuth); };
    g->addWidget(label(QStringLiteral("方式：")), 0, 0);
    g->addWidget(cboAuth, 0, 1);
    g->addWidget(label(QStringLiteral("パスワード等の保管先：")), 0, 2);
    auto* place = new QHBoxLayout;
    place->addWidget(cboSecretPlace, 1);
    place->addWidget(cmdMoveSecret);
    g->addLayout(place, 0, 3);
    g->addWidget(label(QStringLiteral("プロバイダ：")), 1, 0);
    g->addWidget(cboProvider, 1, 1);
    g->addWidget(label(QStringLiteral("テナント：")), 1, 2);
    g->addWidget(txtTenant, 1, 3);
    g->addWidget(label(QStringLiteral("認可URL：")), 2, 0);
    g->addWidget(txtAuthUrl, 2, 1);
    g->addWidget(label(QStringLiteral("トークンURL：")), 2, 2);
    g->addWidget(txtTokenUrl, 2, 3);
    g->addWidget(label(QStringLiteral("デバイス認可URL：")), 3, 0);
    g->addWidget(txtDeviceUrl, 3, 1);
    g->addWidget(label(QStringLiteral("スコープ：")), 3, 2);
    g->addWidget(txtScopes, 3, 3);
    g->addWidget(label(QStringLiteral("クライアントID：")), 4, 0);
    g->addWidget(txtClientId, 4, 1);
    g->addWidget(label(QStringLiteral("クライアントシークレット：")), 4, 2);
    g->addWidget(txtClientSecret, 4, 3);
    auto* signIn = new QHBoxLayout;
    signIn->addWidget(cmdSignIn);
    signIn->addWidget(cmdDeviceSignIn);
    signIn->addWidget(cmdSignOut);
    signIn->addWidget(lblSignIn, 1);
    g->addLayout(signIn, 5, 0, 1, 4);

    // Any change that affects which boxes apply re-runs showProvider, including the typed
    // password, which decides whether the move button is enabled.
    connect(cboAuth, &QComboBox::currentIndexChanged, this, [this] { showProvider(); });
    connect(cboSecretPlace, &QComboBox::currentIndexChanged, this, [this] { showProvider(); });
    connect(txtPass, &QLineEdit::textChanged, this, [this] { showProvider(); });
    connect(cboProvider, &QComboBox::currentIndexChanged, this, [this] {
        // Another provider: its own scopes.
        txtScopes->clear();
        showProvider();
    });
    // Only user edits re-run showProvider; setText in showAuth does not trigger it.
    connect(txtTenant, &QLineEdit::textEdited, this, [this] { showProvider(); });
    connect(cmdSignIn, &QPushButton::clicked, this, &Frm01004::cmdSignIn_Click);
    connect(cmdDeviceSignIn, &QPushButton::clicked, this, &Frm01004::cmdDeviceSignIn_Click);
    connect(cmdSignOut, &QPushButton::clicked, this, &Frm01004::cmdSignOut_Click);
    connect(cmdMoveSecret, &QPushButton::clicked, this, &Frm01004::cmdMoveSecret_Click);
}

void Frm01004::showAuth(const Account& a) {
    // Index 1 is OAuth2 and 0 is password, the same convention as authFromBoxes and authMethod.
    cboAuth->setCurrentIndex(a.usesOAuth() ? 1 : 0);
    cboSecretPlace->setCurrentIndex(int(a.place()));
    bool ok = false;
    const int provider = a.provider.toInt(&ok);
    // Any stored provider outside 0..2 or non-numeric falls back to the first preset.
    cboProvider->setCurrentIndex(ok && provider >= 0 && provider <= 2 ? provider : 0);
    txtTenant->setText(a.tenant.toString());
    txtAuthUrl->setText(a.authorizationUrl.toString());
    txtTokenUrl->setText(a.tokenUrl.toString());
    txtDeviceUrl->setText(a.deviceUrl.toString());
    txtScopes->setText(a.scopes.toString());
    txtClientId->setText(a.clientId.toString());
    txtClientSecret->setText(a.clientSecret);
    // showProvider may overwrite the URLs just set, when a preset provider is chosen.
    showProvider();
    showSignInState();
}

// A preset shows its endpoints, not to be edited; the generic provider
// takes them as typed.
void Frm01004::showProvider() {
    // Builds the preset from the boxes as they stand, so the tenant typed for the first provider
    // changes its URLs.
    const bool oauth = cboAuth->currentIndex() == 1;
    const auto provider = OAuthProvider(cboProvider->currentIndex());
    const bool generic = provider == OAuthProvider::Generic;
    if (!generic) {
        const OAuthConfig preset = authFromBoxes().oauthConfig();
        txtAuthUrl->setText(preset.authorizationUrl);
        txtTokenUrl->setText(preset.tokenUrl);
        txtDeviceUrl->setText(preset.deviceUrl);
        txtScopes->setText(preset.scopes);
    }
    // Only the generic provider lets the three URL boxes be edited; scopes stay editable for every
    // provider.
    for (QLineEdit* box : {txtAuthUrl, txtTokenUrl, txtDeviceUrl}) box->setReadOnly(!generic);
    for (QWidget* w : std::initializer_list<QWidget*>{
             cboProvider, txtAuthUrl, txtTokenUrl, txtDeviceUrl, txtScopes, txtClientId,
             txtClientSecret, cmdSignIn, cmdDeviceSignIn, cmdSignOut, lblSignIn})
        w->setEnabled(oauth);
    txtTenant->setEnabled(oauth && provider == OAuthProvider::Microsoft);
    // Moving a secret only applies to password accounts still kept in the database that actually
    // have a password.
    cmdMoveSecret->setEnabled(!oauth &&
                              cboSecretPlace->currentIndex() == int(SecretPlace::Database) &&
                              !txtPass->text().isEmpty());
}

void Frm01004::showSignInState() {
    // Password accounts and an empty grid show no sign-in state.
    if (cboAuth->currentIndex() != 1 || SS->maxRows() == 0) {
        lblSignIn->clear();
        return;
    }
    bool has = false;
    QString error;
    // A failed lookup is reported with the store's error text rather than as not signed in.
    if (!tokensOfShown()->hasRefreshToken(&has, &error))
        lblSignIn->setText(QStringLiteral("サインインの状態を確認できません：") + error);
    else
        lblSignIn->setText(has ? QStringLiteral("サインイン済み") : QStringLiteral("未サインイン"));
}

// Collects only the authentication fields; connection fields are read separately by FuncUpdate.
Account Frm01004::authFromBoxes() const {
    Account a;
    a.authMethod = cboAuth->currentIndex();
    a.secretPlace = cboSecretPlace->currentIndex();
    a.provider = cboProvider->currentIndex();
    a.tenant = txtTenant->text().trimmed();
    a.authorizationUrl = txtAuthUrl->text().trimmed();
    a.tokenUrl = txtTokenUrl->text().trimmed();
    a.deviceUrl = txtDeviceUrl->text().trimmed();
    // simplified collapses runs of whitespace, so scopes typed across spaces become single-space
    // separated.
    a.scopes = txtScopes->text().simplified();
    a.clientId = txtClientId->text().trimmed();
    a.clientSecret = txtClientSecret->text();
    return a;
}

// Tokens are keyed by the active row's id. With no valid row the id is empty, and the key is built
// from an empty id.
std::unique_ptr<AccessTokens> Frm01004::tokensOfShown() const {
    const Account a = authFromBoxes();
    const int row = SS->activeRow();
    const QString id = row >= 1 && row <= SS->maxRows() ? SS->text(row, 1) : QString();
    return std::make_unique<AccessTokens>(
        *secrets_, a.tokenPlace(), SecretKey(control_, id, RefreshTokenSecret()), a.oauthConfig());
}

// Returns false only when listing fails; an empty list clears the grid and still succeeds.
bool Frm01004::load() {
    Error e;
    QList<Account> accounts;
    if (!AccountStore(control_, secrets_.get()).list(&accounts, &e)) {
        ShowErr(e);
        return false;
    }
    // The grid is sized in steps of 500 rows and trimmed at the end. With 730 accounts it goes
    // 500, then 1000 at row 501, and ends at 730.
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
    // Selecting the first row fills the boxes at once; the window is then centred for its final
    // size.
    SS->setActiveCell(1, 1);
    ShowAccountRow(SS->activeRow());
    CentreOnScreen(this);
    return true;
}

// Both maps are keyed by the id text of column 1, the same text ShowAccountRow looks up.
void Frm01004::writeRow(int row, const Account& a) {
    // The grid shows that a password is set, never the password.
    passwords_.insert(a.id.toString(), a.password);
    auth_.insert(a.id.toString(), a);
    const QVariantList values{a.id,
                              a.name,
                              a.server,
                              a.port,
                              a.userId,
                              a.password.isEmpty() ? QString() : kPasswordMask,
                              a.deleteFromServer,
                              SecurityCell(a.security),
                              a.caFile};
    // NULL values become empty cells, so an unset security or CA file shows blank.
    for (int c = 1; c <= values.size(); ++c) {
        const QVariant& v = values[c - 1];
        SS->setText(row, c, v.isNull() ? QString() : v.toString());
    }
}

void Frm01004::ShowAccountRow(int row) {
    // With no rows, every box returns to its new-window default.
    if (SS->maxRows() == 0) {
        txtAccount->clear();
        txtServer->clear();
        txtUserId->clear();
        txtPass->clear();
        txtPort->setText(kDefaultPort);
        chkDel->setChecked(false);
        showSecurity(QString());
        txtCaFile->clear();
        showAuth(Account{});
        return;
    }
    txtAccount->setText(SS->text(row, 2));
    txtServer->setText(SS->text(row, 3));
    txtPort->setText(SS->text(row, 4));
    txtUserId->setText(SS->text(row, 5));
    // The real password comes from passwords_, since the grid holds only the mask. An id missing
    // from the map gives an empty password.
    txtPass->setText(passwords_.value(SS->text(row, 1)));
    // Any text other than "0", an empty cell included, checks the box.
    chkDel->setChecked(SS->text(row, 7) != u"0");
    showSecurity(SS->text(row, 8));
    txtCaFile->setText(SS->text(row, 9));
    showAuth(auth_.value(SS->text(row, 1)));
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
    // For example, port 995 picks its default protection through DefaultSecurity. A non-numeric or
    // out-of-range port picks Security::None.
    const uint port = this->port().toUInt(&ok);
    cboSecurity->setCurrentIndex(
        int(ok && port <= 65535 ? DefaultSecurity(quint16(port)) : Security::None));
}

void Frm01004::cmdCaFile_Click() {
    const QString start = txtCaFile->text().trimmed();
    // pickFile_ replaces the file dialog when set; a cancelled choice leaves the box unchanged.
    const QString chosen =
        pickFile_ ? pickFile_(start)
                  : QFileDialog::getOpenFileName(
                        this, QStringLiteral("CA ファイルの選択"), start,
                        QStringLiteral("PEM 証明書 (*.pem *.crt *.cer);;すべてのファイル (*)"));
    if (!chosen.isEmpty()) txtCaFile->setText(chosen);
}

// Creates the record first. Only after that does the grid gain a row holding its id, port 110 and
// no deletion. The row is not passed through writeRow, so passwords_ has no entry for it and the
// password box comes up empty.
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
    // New accounts keep their secrets out of the database.
    added.secretPlace = int(SecretPlace::Keyring);
    auth_.insert(added.id.toString(), added);
    txtAccount->setFocus();
    // Refreshes the boxes from the new row, which resets name, server, user and password.
    ShowAccountRow(SS->activeRow());
    return true;
}

bool Frm01004::FuncUpdate() {
    const int row = SS->activeRow();
    const Account auth = authFromBoxes();
    QString stored;
    Error e;
    // Only database placement passes the password through ScramblePassword. Its failure leaves
    // focus on the password box and saves nothing.
    if (auth.place() == SecretPlace::Database && !ScramblePassword(txtPass->text(), &stored, &e)) {
        ShowWarn(e.description);
        txtPass->setFocus();
        return false;
    }
    double id = 0;
    // The account's id comes from column 1 of the active row, not from any box.
    if (row < 1 || !IsNumeric(SS->text(row, 1), &id)) {
        ShowWarn(QStringLiteral("なぜか？更新対象のメールアカウントがデータベースにありません。"));
        return false;
    }
    double port = 0;
    // A non-numeric port is silently replaced by 110, both in the box and in what is saved.
    if (!IsNumeric(txtPort->text(), &port)) txtPort->setText(kDefaultPort), port = 110;
    // Rounds to the nearest whole number: "110.4" is saved as 110, and "70000" is refused below.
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
    // A NULL security is saved while the combo follows the port, so later loads keep following it.
    account.security = securityByPort_ ? QVariant() : QVariant(cboSecurity->currentIndex());
    account.caFile = txtCaFile->text().trimmed();
    account.authMethod = auth.authMethod;
    account.secretPlace = auth.secretPlace;
    account.provider = auth.provider;
    account.tenant = auth.tenant;
    account.authorizationUrl = auth.authorizationUrl;
    account.tokenUrl = auth.tokenUrl;
    account.deviceUrl = auth.deviceUrl;
    account.scopes = auth.scopes;
    account.clientId = auth.clientId;
    account.clientSecret = auth.clientSecret;
    Account saved;
    bool found = false;
    // Reset before saving, so fileNote only reports a file fallback caused by this save.
    secrets_->resetFallBack();
    if (!AccountStore(control_, secrets_.get()).update(account, &saved, &found, &e)) {
        ShowErr(e);
        return false;
    }
    // found is false when no record has this id; nothing in the grid changes then.
    if (!found) {
        ShowWarn(QStringLiteral("なぜか？更新対象のメールアカウントがデータベースにありません。"));
        return false;
    }
    // The row is rewritten from what the store returned, so the mask and both maps match the saved
    // record.
    writeRow(row, saved);
    return true;
}

bool Frm01004::FuncDelete() {
    const int row = SS->activeRow();
    double id = 0;
    // A row without a numeric id is ignored without a message.
    if (row < 1 || row > SS->maxRows() || !IsNumeric(SS->text(row, 1), &id)) return false;
    Error e;
    if (!AccountStore(control_, secrets_.get()).remove(qint64(id), &e)) {
        ShowErr(e);
        return false;
    }
    SS->deleteRow(row);
    SS->setMaxRows(SS->maxRows() - 1);
    // The selection stays on the same row number, or moves up after the last row: deleting row 3
    // of 3 selects row 2.
    if (SS->maxRows() > 0) SS->setActiveCell(std::min(row, SS->maxRows()), 1);
    ShowAccountRow(SS->activeRow());
    return true;
}

void Frm01004::cmdRecv_Click() {
    // A second click during a run does nothing.
    if (running_) return;
    double port = 0;
    if (txtServer->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("メール受信サーバ(POP3サーバ)を指定してください。"));
        txtServer->setFocus();
        return;
    }
    // Only numeric form is checked here; port() rounds the value before the connection uses it.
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
    const bool oauth = authMethod() == AuthMethod::OAuth2;
    if (!oauth && txtPass->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("パスワードを入力してください。"));
        txtPass->setFocus();
        return;
    }
    // Each box is checked alone, with the other two arguments empty, so the focus lands on the box
    // at fault.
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

    // The previous thread was built on the current store_, so it is dropped before store_ is
    // replaced.
    job_.reset();
    store_ = std::make_unique<MailStore>(control_, data_, table_);
    store_->setLog([this](const QString& t) { appendLog(t); });
    store_->setClock(clock_);
    bool found = false;
    Error e;
    if (!store_->loadMailTypes(&found, &e)) {
        ShowErr(e);
        return;
    }
    // With no mail types found the run ends here without a message from this method.
    if (!found) return;

    running_ = true;
    stopping_ = false;
    setCursor(Qt::BusyCursor);
    // The run holds the control transaction, and an account changed
    // meanwhile would not be the one being received.
    locked_ = {cmdEnd,    cmdRecv, cmdNew,    cmdUpd,  cmdDel, cmdOutlook,  SS,        txtAccount,
               txtServer, txtPort, txtUserId, txtPass, chkDel, cboSecurity, txtCaFile, cmdCaFile};
    // The whole authentication group is locked along with the listed widgets; runFinished unlocks
    // the same list.
    locked_ << grpAuth;
    for (QWidget* w : std::as_const(locked_)) w->setEnabled(false);
    cmdStop->setEnabled(true);
    // A 0..1 range with value 0 shows an empty bar until the first progress signal arrives.
    prgRecv->setRange(0, 1);
    prgRecv->setValue(0);
    prgRecv->setFormat(QStringLiteral("接続中…"));
    lblWait->clear();
    // The whole run, also what the box trims away, goes to a file of its own.
    // Beside the control file; with a server, in this PC's own DB folder.
    const QString logBase = control_.path().isEmpty()
                                ? QDir::current().absoluteFilePath(QStringLiteral("DB"))
                                : QFileInfo(control_.path()).absolutePath();
    // The header is written only when the file opened; appendLog writes to runLog_ either way.
    if (runLog_.open(logBase + QStringLiteral("/log"),
                     clock_ ? clock_() : QDateTime::currentDateTime()))
        runLog_.write(protocolLogHeader());
    // Connection settings are copied once at the start. Token callbacks read the boxes again
    // later, and those stay locked for the run.
    ReceiveAccount account{server(),           this->port(), userId(), password(),
                           deleteFromServer(), security(),   caFile()};
    account.authMethod = authMethod();
    // These callbacks run on the receive side and reach back into this form's boxes and secret
    // store.
    account.accessToken = [this](QString* token, bool* signInAgain, QString* error) {
        return accessToken(token, signInAgain, error);
    };
    account.accessTokenRefused = [this] { accessTokenRefused(); };
    job_ = std::make_unique<ReceiveThread>(account, *store_, *this, socketFactory_, timeoutMs_,
                                           clock_);
    connect(job_.get(), &ReceiveThread::progressed, this, &Frm01004::showProgress);
    connect(job_.get(), &ReceiveThread::waiting, this, &Frm01004::showWaiting);
    connect(job_.get(), &ReceiveThread::finished, this, &Frm01004::runFinished);
    job_->start();
}

void Frm01004::cmdStop_Click() {
    if (!running_ || !job_) return;
    stopping_ = true;
    job_->requestStop();
    cmdStop->setEnabled(false);
    // Zero seconds with stopping_ set shows the stopping text in place of a countdown.
    showWaiting(0);
}

// For 3 of 10 mails with 512,000 of 2,048,000 bytes, the text is "3 / 10 件（500 KB / 2.0 MB）" and
// the bar stands at 250 of 1000.
void Frm01004::showProgress(const ReceiveProgress& p) {
    QString text = QStringLiteral("%1 / %2 件").arg(p.done).arg(p.total);
    if (p.bytesTotal >= 0)
        text += QStringLiteral("（%1 / %2）").arg(DataSize(p.bytesDone), DataSize(p.bytesTotal));
    prgRecv->setFormat(text);
    // The bar follows the bytes, which move within a large mail too.
    if (p.bytesTotal > 0) {
        prgRecv->setRange(0, 1000);
        // Clamped at 1000 in case the bytes done run past the announced total.
        prgRecv->setValue(int(std::min<qint64>(1000, p.bytesDone * 1000 / p.bytesTotal)));
    } else {
        // Without byte totals the bar counts mails; with no mails it shows 1 of 1, full.
        prgRecv->setRange(0, std::max(1, p.total));
        prgRecv->setValue(p.total > 0 ? p.done : 1);
    }
}

void Frm01004::showWaiting(int seconds) {
    if (seconds > 0)
        lblWait->setText(QStringLiteral("応答待ち… %1 秒").arg(seconds));
    else
        lblWait->setText(stopping_ ? QStringLiteral("中止しています…") : QString());
}

void Frm01004::runFinished() {
    const ReceiveOutcome result = job_->outcome();
    runLog_.close();
    for (QWidget* w : std::as_const(locked_)) w->setEnabled(true);
    cmdStop->setEnabled(false);
    unsetCursor();
    lblWait->clear();
    // The connecting text is cleared only if no progress replaced it, so a final count stays
    // visible.
    if (prgRecv->format() == QStringLiteral("接続中…")) prgRecv->setFormat(QString());
    running_ = false;
    stopping_ = false;
    // A failure is shown even when the window is about to close.
    if (!result.ok && result.signInNeeded)
        ShowErr(result.failureText.section(u' ', 2));
    else if (!result.ok && result.storeFailed)
        ShowErr(result.failureText);
    else if (!result.ok && result.securityFailed)
        ShowErr(result.securityFailureText);
    else if (result.rejectedCount > 0)
        ShowWarn(QStringLiteral("%1 件のメールは登録できなかったため、サーバに残しました。"
                                "理由は受信ログをご覧ください。")
                     .arg(result.rejectedCount));
    // Not from inside the run's own signal: closing may delete the window.
    if (std::exchange(closeAfterRun_, false))
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// Reads the client's settings once per window and keeps the result for later imports.
void Frm01004::cmdOutlook_Click() {
    if (!accounts_) accounts_ = std::make_unique<ThunderbirdAccounts>();
    QString def;
    if (!accounts_->GetRegString(AccountManagerKey(), QStringLiteral("Default Mail Account"),
                                 &def)) {
        ShowMessage(QStringLiteral("Thunderbird の設定が見つかりません。"));
        return;
    }
    for (int n = 1; n <= 101; ++n) {
        // Numbers are zero-padded to the length of the default value: with "00000001", account 3
        // is asked for as "00000003".
        const QString key = AccountManagerKey() + QStringLiteral("\\Accounts\\") +
                            QStringLiteral("%1").arg(n, int(def.size()), 10, QLatin1Char('0'));
        QString name, value;
        // The first account without a display name ends the import; so does one whose name exceeds
        // 127 bytes.
        if (!accounts_->GetRegString(key, QStringLiteral("SMTP Display Name"), &name)) return;
        // Each account becomes a new record whose boxes start from the new row. A port missing
        // from the settings therefore stays 110.
        if (!FuncInsert()) return;
        txtAccount->setText(name);
        if (accounts_->GetRegString(key, QStringLiteral("POP3 Server"), &value))
            txtServer->setText(value);
        if (accounts_->GetRegString(key, QStringLiteral("POP3 User Name"), &value))
            txtUserId->setText(value);
        if (accounts_->GetRegString(key, QStringLiteral("POP3 Port"), &value))
            txtPort->setText(value);
        // Any failed save stops the import; accounts already saved stay.
        if (!FuncUpdate()) return;
    }
}

QString Frm01004::server() const { return txtServer->text(); }
QString Frm01004::port() const {
    // The check accepts any number; the connection wants a whole one.
    double value = 0;
    // A numeric port is rounded to a whole number, so "995.0" becomes "995"; other text is passed
    // on as typed.
    return IsNumeric(txtPort->text(), &value) ? QString::number(qint64(std::nearbyint(value)))
                                              : txtPort->text();
}
QString Frm01004::userId() const { return txtUserId->text(); }
QString Frm01004::password() const { return txtPass->text(); }
bool Frm01004::deleteFromServer() const { return chkDel->isChecked(); }
std::optional<Security> Frm01004::security() const {
    // No value means the connection chooses protection from the port.
    if (securityByPort_) return std::nullopt;
    return Security(cboSecurity->currentIndex());
}
QString Frm01004::caFile() const { return txtCaFile->text().trimmed(); }
AuthMethod Frm01004::authMethod() const {
    return cboAuth->currentIndex() == 1 ? AuthMethod::OAuth2 : AuthMethod::Password;
}
bool Frm01004::accessToken(QString* token, bool* signInAgain, QString* error) {
    // Each call builds a new AccessTokens from the current boxes and the active row.
    return tokensOfShown()->accessToken(token, signInAgain, error);
}
void Frm01004::accessTokenRefused() { tokensOfShown()->forgetAccessToken(); }

void Frm01004::cmdSignIn_Click() { signIn(false); }
void Frm01004::cmdDeviceSignIn_Click() { signIn(true); }

// Saves the settings shown, then signs in while a small dialog offers to
// give up; the refresh token goes where the account keeps its secrets.
bool Frm01004::signIn(bool device) {
    // Refused during a run or while another sign-in is open.
    if (running_ || signingIn_) return false;
    if (SS->maxRows() == 0) {
        ShowMessage(QStringLiteral("先に「新規」でアカウントを作成してください。"));
        return false;
    }
    // The account is saved first, so the stored settings match the config used to sign in. A
    // failed save ends the sign-in.
    if (!FuncUpdate()) return false;
    const OAuthConfig config = authFromBoxes().oauthConfig();
    if (const QString problem = OAuthConfigProblem(config); !problem.isEmpty()) {
        ShowErr(problem);
        return false;
    }
    signingIn_ = true;
    signInCancelled_ = false;
    const QList<QWidget*> locked = {cmdEnd, cmdRecv,    cmdNew, cmdUpd,
                                    cmdDel, cmdOutlook, SS,     grpAuth};
    for (QWidget* w : locked) w->setEnabled(false);
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("dlgSignIn"));
    dialog->setWindowTitle(AppTitle());
    auto* info = new QLabel(dialog);
    info->setObjectName(QStringLiteral("lblSignInInfo"));
    info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info->setText(device ? QStringLiteral("コードを要求しています…")
                         : QStringLiteral("ブラウザでサインインしてください。終わるとここに戻り"
                                          "ます。"));
    auto* cancel = Button(dialog, "cmdSignInCancel", QStringLiteral("キャンセル"));
    auto* box = new QVBoxLayout(dialog);
    box->addWidget(info);
    box->addWidget(cancel);
    // Both the cancel button and closing the dialog only set the flag; the flows poll it through
    // setCancelCheck.
    connect(cancel, &QPushButton::clicked, this, [this] { signInCancelled_ = true; });
    // Closing the dialog gives up too.
    connect(dialog, &QDialog::rejected, this, [this] { signInCancelled_ = true; });
    dialog->setModal(true);
    dialog->show();
    // Exposed while the flow runs and cleared as soon as it returns.
    dlgSignIn_ = dialog;

    const auto cancelled = [this] { return signInCancelled_; };
    TokenGrant grant;
    QString error;
    bool ok = false;
    if (device) {
        DeviceSignIn flow(config);
        flow.setCancelCheck(cancelled);
        ok = flow.run(
            [&](const TokenClient::DeviceCode& code) {
                // The complete verification URI is preferred when the server provides one;
                // otherwise the plain URI is shown with the code.
                const QUrl url = code.verificationUriComplete.isEmpty()
                                     ? code.verificationUri
                                     : code.verificationUriComplete;
                info->setText(QStringLiteral("別の端末のブラウザで %1 を開き、コード %2 を入力して"
                                             "サインインしてください。")
                                  .arg(url.toString(), code.userCode));
                // deviceCodeShown_ receives the code as well as the label, when set.
                if (deviceCodeShown_) deviceCodeShown_(code);
            },
            &grant, &error);
    } else {
        BrowserSignIn flow(config);
        flow.setCancelCheck(cancelled);
        ok = flow.run(
            browser_ ? browser_ : [](const QUrl& url) { return QDesktopServices::openUrl(url); },
            &grant, &error);
    }
    dlgSignIn_ = nullptr;
    dialog->hide();
    dialog->deleteLater();
    // Built after the flow from the same boxes, which stayed locked, so the grant is stored under
    // the same account key.
    std::unique_ptr<AccessTokens> tokens = tokensOfShown();
    // The grant is stored only when the flow succeeded; a storing failure also counts as failure.
    if (ok) ok = tokens->signedIn(grant, &error);
    for (QWidget* w : locked) w->setEnabled(true);
    signingIn_ = false;
    showProvider();
    showSignInState();
    if (!ok) {
        // A cancelled sign-in ends silently; any other failure shows the flow's or the store's
        // error.
        if (!signInCancelled_) ShowErr(error);
        return false;
    }
    ShowMessage(QStringLiteral("サインインしました。") + fileNote(), MsgIcon::Information);
    return true;
}

void Frm01004::cmdSignOut_Click() {
    QString error;
    if (!tokensOfShown()->signOut(&error)) ShowErr(error);
    showSignInState();
}

// An account from before the keyring: its password leaves the database.
void Frm01004::cmdMoveSecret_Click() {
    cboSecretPlace->setCurrentIndex(int(SecretPlace::Keyring));
    // Saving with keyring placement moves the password. If the save fails, the combo goes back to
    // the database, where the password still is.
    if (!FuncUpdate()) {
        cboSecretPlace->setCurrentIndex(int(SecretPlace::Database));
        return;
    }
    showProvider();
    ShowMessage(QStringLiteral("パスワードをデータベースから移しました。") + fileNote(),
                MsgIcon::Information);
}

QString Frm01004::fileNote() {
    // The fallback note is shown at most once per window.
    if (!secrets_->fellBackToFile() || fileNoteShown_) return {};
    fileNoteShown_ = true;
    return QStringLiteral(
               "\nキーリングに接続できないため、本人だけが読めるファイル %1 に保存しました。")
        .arg(QDir::toNativeSeparators(secrets_->filePath()));
}

void Frm01004::appendLog(const QString& text) {
    // log_ and the file get the raw text; only the box gets the form made by LogTextForDisplay.
    log_ += text;
    runLog_.write(text);
    const QString shown = LogTextForDisplay(text);
    // The cursor is moved to the end before inserting, so a click elsewhere in the box cannot put
    // log text in the middle.
    txt->moveCursor(QTextCursor::End);
    txt->insertPlainText(shown);
    txt->moveCursor(QTextCursor::End);
    txt->ensureCursorVisible();
}

void Frm01004::resetLog() {
    log_ = protocolLogHeader();
    // CRLF becomes LF only in the box; log_ keeps the original line ends.
    txt->setPlainText(QString(log_).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    txt->moveCursor(QTextCursor::End);
}

void Frm01004::closeEvent(QCloseEvent* event) {
    // A run in progress owns the connection and the transaction: it is
    // stopped safely first, and the window closes when it has ended. A
    // sign-in waits on its own loop.
    if (signingIn_) {
        // Closing during sign-in is ignored; the user cancels through the dialog instead.
        event->ignore();
        return;
    }
    if (running_) {
        event->ignore();
        // A close already scheduled for after the run is not asked about again.
        if (closeAfterRun_) return;
        if (AskYesNo(QStringLiteral("受信中です。受信を中止して閉じますか？")) != MsgAnswer::Yes)
            return;
        closeAfterRun_ = true;
        // The window does not close now; runFinished queues the close once the thread has ended.
        cmdStop_Click();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace qlt::mail
