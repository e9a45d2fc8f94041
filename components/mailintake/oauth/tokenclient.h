#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "oauthconfig.h"

class QJsonObject;
class QNetworkAccessManager;

namespace qlt::mail {

// The requests of an application to a token endpoint: exchanging an
// authorization code, the device grant, refreshing. Each waits in a local
// event loop, so a window stays responsive, and ends at the time-out.
// Error texts never hold a token, a code or the client secret.
class TokenClient final {
public:
    enum class Failure {
        None,
        Refused,    // the grant is no longer valid: the user must sign in again
        Pending,    // device grant: not yet approved, ask again later
        SlowDown,   // device grant: ask less often
        Transport,  // no answer, or not one to understand
        Cancelled,
    };

    explicit TokenClient(const OAuthConfig& config);
    ~TokenClient();
    TokenClient(const TokenClient&) = delete;
    TokenClient& operator=(const TokenClient&) = delete;

    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    // Asked while waiting; true ends the wait as Cancelled.
    void setCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

    bool exchangeCode(const QString& code, const QString& verifier, const QString& redirectUri,
                      TokenGrant* grant);
    bool refresh(const QString& refreshToken, TokenGrant* grant);

    struct DeviceCode {
        QString deviceCode;
        QString userCode;
        QUrl verificationUri;
        QUrl verificationUriComplete;
        QDateTime expiresAt;  // UTC
        int intervalSeconds = 5;
    };
    bool requestDeviceCode(DeviceCode* out);
    bool pollDeviceToken(const DeviceCode& code, TokenGrant* grant);

    Failure failure() const { return failure_; }
    QString failureText() const { return failureText_; }

private:
    bool post(const QString& url, const QList<std::pair<QString, QString>>& fields,
              QJsonObject* out);
    bool readGrant(const QJsonObject& reply, TokenGrant* grant);
    bool fail(Failure failure, const QString& text);

    OAuthConfig config_;
    QNetworkAccessManager* network_;
    int timeoutMs_ = 30'000;
    std::function<bool()> cancelled_;
    Failure failure_ = Failure::None;
    QString failureText_;
    QStringList hidden_;  // values of the current request no text may show
};

}  // namespace qlt::mail
