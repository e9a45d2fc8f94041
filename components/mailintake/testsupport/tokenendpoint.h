#pragma once

#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace qlt::testing {

// An OAuth2 authorization server on 127.0.0.1 for the tests (tokenendpoint.py):
// authorization code with PKCE, the device grant, refresh, expiry,
// revocation, and introspection for Dovecot. Its /authorize approves at
// once and redirects, so openInBrowser() plays the user's browser.
class TokenEndpoint final {
public:
    TokenEndpoint() = default;
    ~TokenEndpoint();

    static bool available();
    bool start(QString* error);
    quint16 port() const { return port_; }
    QString url(const QString& path) const;

    // Changes a setting of the server: user, scope, expires_in, device_polls.
    bool set(const QString& name, const QString& value);
    bool revokeRefreshTokens();
    bool expireAccessTokens();
    // Every token, code and device code handed out so far.
    QStringList issued();
    // The grant_type of every token request so far, in order.
    QStringList grantTypes();

    // Follows url and its redirects without waiting, as a browser would.
    bool openInBrowser(const QUrl& url);

private:
    QByteArray get(const QString& path);

    QProcess process_;
    quint16 port_ = 0;
    QNetworkAccessManager browser_;
};

}  // namespace qlt::testing
