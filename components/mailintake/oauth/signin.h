#pragma once

#include <QString>
#include <QUrl>
#include <functional>

#include "oauthconfig.h"
#include "secretstore.h"
#include "tokenclient.h"

namespace qlt::mail {

// Signing in through the system browser: authorization code with PKCE
// (S256) and a redirect to a listener on 127.0.0.1 for this sign-in only.
class BrowserSignIn final {
public:
    explicit BrowserSignIn(const OAuthConfig& config) : config_(config) {}
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    void setCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
    // openBrowser shows the provider's page; false when it could not.
    bool run(const std::function<bool(const QUrl&)>& openBrowser, TokenGrant* grant,
             QString* error);

private:
    OAuthConfig config_;
    int timeoutMs_ = 5 * 60'000;
    std::function<bool()> cancelled_;
};

// Signing in on a machine without a browser: the user enters a code at a
// URL on another device while this one asks the token endpoint.
class DeviceSignIn final {
public:
    explicit DeviceSignIn(const OAuthConfig& config) : config_(config) {}
    void setCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
    // show tells the user the code and the URL, and is called once.
    bool run(const std::function<void(const TokenClient::DeviceCode&)>& show, TokenGrant* grant,
             QString* error);

private:
    OAuthConfig config_;
    std::function<bool()> cancelled_;
};

// The access token of one signed-in account, renewed through its stored
// refresh token a while before it expires. Tokens obtained are kept for the
// life of the program, so that runs one after another reuse them.
class AccessTokens final {
public:
    // Renewed when it has less than this left.
    static constexpr qint64 kRenewMarginSecs = 300;

    AccessTokens(SecretStore& secrets, SecretPlace place, QString refreshKey, OAuthConfig config)
        : secrets_(secrets),
          place_(place),
          key_(std::move(refreshKey)),
          config_(std::move(config)) {}

    // After a sign-in: keeps the refresh token and the access token.
    bool signedIn(const TokenGrant& grant, QString* error);
    // Forgets the tokens, also the stored refresh token.
    bool signOut(QString* error);
    bool hasRefreshToken(bool* has, QString* error);

    // *signInAgain: the provider refused the refresh token, or there is none.
    bool accessToken(QString* token, bool* signInAgain, QString* error);
    // Whether the last accessToken() went to the token endpoint.
    bool refreshed() const { return refreshed_; }

    // The server refused the access token: the next call renews it.
    void forgetAccessToken();
    static void forgetAll();

private:
    SecretStore& secrets_;
    SecretPlace place_;
    QString key_;
    OAuthConfig config_;
    bool refreshed_ = false;
};

}  // namespace qlt::mail
