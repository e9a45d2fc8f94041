/*
 * Prepares and checks OAuth sign-in settings for a mail account. WithPreset returns a copy with
 * the Microsoft or Google endpoints filled in, plus default scopes when none are given; a generic
 * configuration comes back unchanged. OAuthConfigProblem returns a message for the user explaining
 * why a configuration cannot sign in, or an empty string. It checks URLs only for the generic
 * provider, whose endpoints are entered by hand.
 */
#include "oauthconfig.h"

#include <QHostAddress>
#include <QStringList>
#include <QUrl>

namespace qlt::mail {

namespace {

bool IsLoopbackHost(const QString& host) {
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

OAuthConfig WithPreset(const OAuthConfig& config) {
    OAuthConfig out = config;
    switch (config.provider) {
        case OAuthProvider::Microsoft: {
            // A blank or whitespace tenant becomes "organizations"; any other tenant is trimmed
            // and percent-encoded into the path. For example, "a b" becomes "a%20b".
            const QString tenant = config.tenant.trimmed().isEmpty()
                                       ? QStringLiteral("organizations")
                                       : config.tenant.trimmed();
            const QString base = QStringLiteral("https://login.microsoftonline.com/") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(tenant)) +
                                 QStringLiteral("/oauth2/v2.0/");
            out.authorizationUrl = base + QStringLiteral("authorize");
            out.tokenUrl = base + QStringLiteral("token");
            out.deviceUrl = base + QStringLiteral("devicecode");
            // Default scopes apply only when the configuration has none; scopes the user entered
            // are kept.
            if (out.scopes.trimmed().isEmpty())
                out.scopes = QStringLiteral(
                    "https://outlook.office.com/POP.AccessAsUser.All offline_access");
            break;
        }
        case OAuthProvider::Google:
            // Google has no tenant. Its fixed endpoints replace any URLs the configuration held.
            out.tenant.clear();
            out.authorizationUrl = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
            out.tokenUrl = QStringLiteral("https://oauth2.googleapis.com/token");
            out.deviceUrl = QStringLiteral("https://oauth2.googleapis.com/device/code");
            if (out.scopes.trimmed().isEmpty())
                out.scopes = QStringLiteral("https://mail.google.com/");
            break;
        case OAuthProvider::Generic:
            break;
    }
    return out;
}

QString OAuthConfigProblem(const OAuthConfig& config) {
    // Required for every provider, the presets included.
    if (config.clientId.trimmed().isEmpty())
        return QStringLiteral("クライアントIDを入力してください。");
    if (config.provider == OAuthProvider::Generic) {
        QStringList urls{config.authorizationUrl, config.tokenUrl};
        // The authorization and token URLs are always checked, so a blank one fails for lack of a
        // host. The device URL is checked only when present.
        if (!config.deviceUrl.trimmed().isEmpty()) urls << config.deviceUrl;
        for (const QString& url : urls) {
            // Only an http or https URL with a host passes. http passes only for this machine,
            // which is checked next.
            const QUrl parsed(url.trimmed(), QUrl::StrictMode);
            if (!parsed.isValid() || parsed.host().isEmpty() ||
                (parsed.scheme() != u"https" && parsed.scheme() != u"http"))
                return QStringLiteral(
                    "認可・トークン・デバイス認可の URL には https:// で始まる URL を入力して"
                    "ください。");
            // Tokens travel in the clear over http: only within this machine.
            if (parsed.scheme() == u"http" && !IsLoopbackHost(parsed.host()))
                return QStringLiteral(
                    "http:// の URL はこのコンピュータ内 (127.0.0.1) に限ります。https:// を"
                    "使ってください。");
        }
    }
    return {};
}

}  // namespace qlt::mail
