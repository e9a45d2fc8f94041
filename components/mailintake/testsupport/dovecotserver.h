#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace qlt::testing {

// A real POP3 server for end-to-end tests and benchmarks: Dovecot started in
// the foreground on 127.0.0.1 with its own configuration, users and Maildirs
// in a temporary folder. Never the system service.
class DovecotServer final {
public:
    DovecotServer();
    ~DovecotServer();

    static bool available();
    // Users must be added before start().
    void addUser(const QString& user, const QString& password);
    // Before start(): TLS with this certificate and key (PEM files), offered
    // by STLS on port() and as implicit TLS on tlsPort().
    void enableTls(const QString& certificate, const QString& key);
    // Before start(): SASL XOAUTH2 and OAUTHBEARER besides the password,
    // the tokens checked by introspection at url (POST); a token must carry
    // scope.
    void enableOAuth2(const QString& introspectionUrl, const QString& scope);
    bool start(QString* error);
    void stop();
    quint16 port() const { return port_; }
    quint16 tlsPort() const { return tlsPort_; }
    // The server's own log; logins are logged verbosely.
    QString log() const;

    // Puts one message into the user's Maildir (new/); returns its file name.
    QString deliver(const QString& user, const QByteArray& message);
    // Messages still in the user's Maildir (new/ and cur/).
    int messageCount(const QString& user) const;
    QString maildir(const QString& user) const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    QString certificate_;
    QString key_;
    QString introspectionUrl_;
    QString oauthScope_;
    int counter_ = 0;
    QByteArray users_;
};

}  // namespace qlt::testing
