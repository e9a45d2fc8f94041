#pragma once

#include <QHash>
#include <QWidget>
#include <functional>
#include <memory>

#include "accountsource.h"
#include "accountstore.h"
#include "pop3session.h"
#include "receivelog.h"
#include "receiverun.h"
#include "receivethread.h"
#include "secretstore.h"
#include "signin.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qlt {
class SpreadGrid;
namespace db {
class Connection;
}
}  // namespace qlt

namespace qlt::mail {

class MailStore;

// The mail accounts screen: keeps the POP3 accounts, imports the mail
// client's accounts, and runs the receive run with its protocol log.
class Frm01004 final : public QWidget, public ReceiveHost {
    Q_OBJECT
public:
    Frm01004(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
             const QString& pSheetName, const QString& pVer, QWidget* parent = nullptr);
    ~Frm01004() override;

    // Screen start: fills the grid from the account table.
    bool load();

    void ShowAccountRow(int row);
    bool FuncInsert();
    bool FuncUpdate();
    bool FuncDelete();
    // Starts a receive run on a thread of its own and returns; running()
    // stays true until its end has been shown.
    void cmdRecv_Click();
    void cmdStop_Click();
    void cmdOutlook_Click();
    void cmdSignIn_Click();
    void cmdDeviceSignIn_Click();
    void cmdSignOut_Click();
    void cmdMoveSecret_Click();

    bool running() const { return running_; }
    // The protocol log exactly as written (line ends CR LF).
    QString logText() const { return log_; }

    // Test hooks.
    void setAccountSource(std::unique_ptr<RegistrySource> source) { accounts_ = std::move(source); }
    void setSocketFactory(SocketFactory factory) { socketFactory_ = std::move(factory); }
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
    // Asks for a CA file, starting from the one given; empty: cancelled.
    void setFilePicker(std::function<QString(const QString&)> picker) {
        pickFile_ = std::move(picker);
    }
    // Where secrets go when no keyring is reachable, and whether to try one.
    void setSecretFile(const QString& path, bool keyring);
    // Opens the provider's sign-in page; the system browser by default.
    void setBrowser(std::function<bool(const QUrl&)> browser) { browser_ = std::move(browser); }
    // Told the device code and URL while a device sign-in waits.
    void setDeviceCodeShown(std::function<void(const TokenClient::DeviceCode&)> shown) {
        deviceCodeShown_ = std::move(shown);
    }
    // The sign-in dialog while a sign-in waits; null otherwise.
    QDialog* signInDialog() const { return dlgSignIn_; }

    // ReceiveHost
    QString server() const override;
    QString port() const override;
    QString userId() const override;
    QString password() const override;
    bool deleteFromServer() const override;
    std::optional<Security> security() const override;
    QString caFile() const override;
    AuthMethod authMethod() const override;
    bool accessToken(QString* token, bool* signInAgain, QString* error) override;
    void accessTokenRefused() override;
    void appendLog(const QString& text) override;
    qsizetype logLength() const override { return log_.size(); }
    void resetLog() override;
    void showProgress(const ReceiveProgress& progress) override;
    void showWaiting(int seconds) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void writeRow(int row, const Account& account);
    void showSecurity(const QString& stored);
    void cmdCaFile_Click();
    void runFinished();
    void buildAuthGroup();
    void showAuth(const Account& account);
    void showProvider();
    void showSignInState();
    // The boxes' sign-in settings, and the tokens of the account shown.
    Account authFromBoxes() const;
    std::unique_ptr<AccessTokens> tokensOfShown() const;
    bool signIn(bool device);
    // Once per window: secrets went to the file because no keyring answered.
    QString fileNote();

    db::Connection& control_;
    db::Connection& data_;
    QString table_;

    QLabel* lblTitle;
    SpreadGrid* SS;
    QLineEdit* txtAccount;
    QLineEdit* txtServer;
    QLineEdit* txtPort;
    QLineEdit* txtUserId;
    QLineEdit* txtPass;
    QCheckBox* chkDel;
    QPushButton* cmdRecv;
    QPushButton* cmdOutlook;
    QPushButton* cmdNew;
    QPushButton* cmdUpd;
    QPushButton* cmdDel;
    QPushButton* cmdEnd;
    QPlainTextEdit* txt;
    QComboBox* cboSecurity;
    QLineEdit* txtCaFile;
    QPushButton* cmdCaFile;
    QPushButton* cmdStop;
    QProgressBar* prgRecv;
    QLabel* lblWait;
    QGroupBox* grpAuth;
    QComboBox* cboAuth;
    QComboBox* cboSecretPlace;
    QPushButton* cmdMoveSecret;
    QComboBox* cboProvider;
    QLineEdit* txtTenant;
    QLineEdit* txtAuthUrl;
    QLineEdit* txtTokenUrl;
    QLineEdit* txtDeviceUrl;
    QLineEdit* txtScopes;
    QLineEdit* txtClientId;
    QLineEdit* txtClientSecret;
    QPushButton* cmdSignIn;
    QPushButton* cmdDeviceSignIn;
    QPushButton* cmdSignOut;
    QLabel* lblSignIn;
    QDialog* dlgSignIn_ = nullptr;
    bool signingIn_ = false;
    bool signInCancelled_ = false;
    bool fileNoteShown_ = false;  // where the secrets went without a keyring, told once
    // The account has no setting of its own: the box shows the port's
    // default and follows the port until a choice is made.
    bool securityByPort_ = true;

    QString log_;
    ReceiveLogFile runLog_;
    QHash<QString, QString> passwords_;  // by account ID
    QHash<QString, Account> auth_;       // sign-in settings by account ID
    std::unique_ptr<SecretStore> secrets_;
    std::function<bool(const QUrl&)> browser_;
    std::function<void(const TokenClient::DeviceCode&)> deviceCodeShown_;
    bool running_ = false;
    bool stopping_ = false;
    bool closeAfterRun_ = false;
    QList<QWidget*> locked_;  // controls disabled while a run goes on
    // The run's store outlives its thread.
    std::unique_ptr<MailStore> store_;
    std::unique_ptr<ReceiveThread> job_;
    std::unique_ptr<RegistrySource> accounts_;
    SocketFactory socketFactory_;
    int timeoutMs_ = 60000;
    std::function<QDateTime()> clock_;
    std::function<QString(const QString&)> pickFile_;
};

}  // namespace qlt::mail
