#pragma once

#include <QDateTime>
#include <QString>

namespace qlt::mail {

// Whose sign-in an account uses; the numbers are the stored values.
enum class OAuthProvider : int { Microsoft = 0, Google = 1, Generic = 2 };

// How an application signs in to one provider. The client secret is only
// for providers that want one for installed applications.
struct OAuthConfig {
    OAuthProvider provider = OAuthProvider::Microsoft;
    QString tenant;  // Microsoft only; empty: "organizations"
    QString authorizationUrl;
    QString tokenUrl;
    QString deviceUrl;  // empty: no device sign-in
    QString clientId;
    QString clientSecret;
    QString scopes;  // separated by spaces
};

// The provider's endpoints, and its scopes (POP access and refresh tokens)
// where config has none; the generic provider keeps those of config.
OAuthConfig WithPreset(const OAuthConfig& config);

// Why config cannot be used to sign in; empty when it can.
QString OAuthConfigProblem(const OAuthConfig& config);

// What a token endpoint handed out. An empty refresh token means the old
// one stays valid.
struct TokenGrant {
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;  // UTC
    QString scope;
};

}  // namespace qlt::mail
