/*
 * Talks to an OAuth token endpoint with form-encoded POSTs and turns the JSON answers into grants
 * or device codes. Each public request first sets hidden_ to the values it sends, then calls post,
 * which blocks in a local event loop, maps the reply onto a Failure and hands back the JSON
 * object; readGrant then checks the token fields. Every failure passes through fail, which masks
 * the hidden values in its text, so failure() and failureText() describe the latest request.
 */
#include "tokenclient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace qlt::mail {

namespace {

// Sent as grant_type when polling for a device grant; the endpoint answers authorization_pending
// or slow_down until the user has approved.
const QString kDeviceGrant = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");

}  // namespace

TokenClient::TokenClient(const OAuthConfig& config)
    : config_(config), network_(new QNetworkAccessManager) {}

TokenClient::~TokenClient() { delete network_; }

// Always returns false, so callers can end with return fail(...). Each non-empty hidden value is
// replaced by ***, so a reason echoed by the server does not show a code, token or secret.
bool TokenClient::fail(Failure failure, const QString& text) {
    failure_ = failure;
    failureText_ = text;
    for (const QString& secret : std::as_const(hidden_))
        if (!secret.isEmpty()) failureText_.replace(secret, QStringLiteral("***"));
    return false;
}

// Blocks until the reply finishes, the transfer time-out passes or the cancel check answers true;
// only on true is out filled. The client id, and the secret if one is set, are appended to the
// caller's fields.
bool TokenClient::post(const QString& url, const QList<std::pair<QString, QString>>& fields,
                       QJsonObject* out) {
    // Reset first, so a success leaves no text from an earlier request.
    failure_ = Failure::None;
    failureText_.clear();
    QList<std::pair<QString, QString>> all = fields;
    all.append({QStringLiteral("client_id"), config_.clientId.trimmed()});
    if (!config_.clientSecret.isEmpty())
        all.append({QStringLiteral("client_secret"), config_.clientSecret});
    QByteArray form;
    for (const auto& [name, value] : all) {
        if (!form.isEmpty()) form += '&';
        // Names are fixed ASCII and go out as they are; values are percent-encoded, e.g. scope
        // "mail openid" becomes scope=mail%20openid.
        form += name.toLatin1() + '=' + QUrl::toPercentEncoding(value);
    }
    // Added after the caller set hidden_, so the secret is masked as well.
    hidden_ << config_.clientSecret;

    QNetworkRequest request{QUrl(url.trimmed())};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(timeoutMs_);
    QNetworkReply* reply = network_->post(request, form);

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    // The cancel check is asked every 100 ms; abort makes the reply emit finished, which quits the
    // loop.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled_ && cancelled_()) reply->abort();
    });
    poll.start(100);
    // A reply already finished would not emit finished again, so the loop is only entered while it
    // is running.
    if (!reply->isFinished()) loop.exec();
    poll.stop();

    // Asked again after the wait: a cancel that came as the reply finished still ends as Cancelled
    // and the body is dropped.
    const bool cancelled = cancelled_ && cancelled_();
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorString = reply->errorString();
    reply->deleteLater();
    if (cancelled) return fail(Failure::Cancelled, QStringLiteral("中止しました。"));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Status 0 means no HTTP answer arrived. Qt also reports an error for a 4xx reply, so an error
    // with a JSON object body is kept: an OAuth error such as a 400 with error=invalid_grant
    // arrives that way and is sorted below.
    if (status == 0 || (error != QNetworkReply::NoError && !document.isObject()))
        return fail(
            Failure::Transport,
            QStringLiteral("トークンエンドポイント %1 に接続できません：%2").arg(url, errorString));
    if (!document.isObject())
        return fail(
            Failure::Transport,
            QStringLiteral("トークンエンドポイントの応答を読み取れません (HTTP %1)。").arg(status));
    *out = document.object();
    const QString code = out->value(QStringLiteral("error")).toString();
    // Success needs both a 2xx status and no error member; a 200 with error set still fails.
    if (code.isEmpty() && status >= 200 && status < 300) return true;

    const QString description = out->value(QStringLiteral("error_description")).toString();
    // E.g. error invalid_grant with description "Token has been revoked." gives "invalid_grant:
    // Token has been revoked."; without a description only the code is used.
    const QString reason = description.isEmpty() ? code : code + QStringLiteral(": ") + description;
    if (code == u"authorization_pending")
        return fail(Failure::Pending, QStringLiteral("まだ承認されていません。"));
    if (code == u"slow_down")
        return fail(Failure::SlowDown, QStringLiteral("問い合わせが早すぎます。"));
    // These codes mean the grant or code can no longer be used, so retrying will not help.
    if (code == u"invalid_grant" || code == u"expired_token" || code == u"access_denied")
        return fail(Failure::Refused,
                    QStringLiteral("サインインが無効になりました。アカウント画面でもう一度サイン"
                                   "インしてください。(%1)")
                        .arg(reason));
    // Any other code, or a non-2xx status without one, e.g. invalid_client with 401, is reported
    // as a transport failure with status and reason.
    return fail(Failure::Transport,
                QStringLiteral("トークンエンドポイントが要求を拒否しました (HTTP %1)：%2")
                    .arg(status)
                    .arg(reason));
}

// grant is only written when an access token is present and the type is Bearer or absent.
bool TokenClient::readGrant(const QJsonObject& reply, TokenGrant* grant) {
    TokenGrant g;
    g.accessToken = reply.value(QStringLiteral("access_token")).toString();
    g.refreshToken = reply.value(QStringLiteral("refresh_token")).toString();
    g.scope = reply.value(QStringLiteral("scope")).toString();
    // Without a lifetime, an hour: what the providers hand out.
    const qint64 seconds = reply.value(QStringLiteral("expires_in")).toVariant().toLongLong();
    // The expiry is fixed on the local clock when the reply is read: expires_in 3599 gives now +
    // 3599 s, while 0, a negative value or no member gives now + 3600 s.
    g.expiresAt = QDateTime::currentDateTimeUtc().addSecs(seconds > 0 ? seconds : 3600);
    if (g.accessToken.isEmpty())
        return fail(Failure::Transport,
                    QStringLiteral("トークンエンドポイントの応答にアクセストークンがありません。"));
    const QString type = reply.value(QStringLiteral("token_type")).toString();
    // An empty token_type passes, as does "Bearer" in any case; any other type such as "mac" is
    // refused.
    if (!type.isEmpty() && type.compare(QLatin1StringView("bearer"), Qt::CaseInsensitive) != 0)
        return fail(
            Failure::Transport,
            QStringLiteral("トークンの種類 %1 には対応していません (Bearer のみ)。").arg(type));
    *grant = g;
    return true;
}

bool TokenClient::exchangeCode(const QString& code, const QString& verifier,
                               const QString& redirectUri, TokenGrant* grant) {
    // Replaces the hidden values of any earlier request with this request's code and verifier.
    hidden_ = {code, verifier};
    QJsonObject reply;
    return post(config_.tokenUrl,
                {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                 {QStringLiteral("code"), code},
                 {QStringLiteral("code_verifier"), verifier},
                 {QStringLiteral("redirect_uri"), redirectUri}},
                &reply) &&
           readGrant(reply, grant);
}

bool TokenClient::refresh(const QString& refreshToken, TokenGrant* grant) {
    hidden_ = {refreshToken};
    QJsonObject reply;
    return post(config_.tokenUrl,
                {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                 {QStringLiteral("refresh_token"), refreshToken}},
                &reply) &&
           readGrant(reply, grant);
}

bool TokenClient::requestDeviceCode(DeviceCode* out) {
    // Nothing the caller passes is secret here; post still adds the client secret.
    hidden_.clear();
    if (config_.deviceUrl.trimmed().isEmpty())
        return fail(Failure::Transport,
                    QStringLiteral("デバイス認可URLが設定されていないため、コードでサインインでき"
                                   "ません。"));
    QJsonObject reply;
    // simplified() collapses runs of whitespace in the configured scopes into single spaces.
    if (!post(config_.deviceUrl, {{QStringLiteral("scope"), config_.scopes.simplified()}}, &reply))
        return false;
    DeviceCode d;
    d.deviceCode = reply.value(QStringLiteral("device_code")).toString();
    d.userCode = reply.value(QStringLiteral("user_code")).toString();
    // Google names it verification_url.
    QString uri = reply.value(QStringLiteral("verification_uri")).toString();
    if (uri.isEmpty()) uri = reply.value(QStringLiteral("verification_url")).toString();
    d.verificationUri = QUrl(uri);
    d.verificationUriComplete =
        QUrl(reply.value(QStringLiteral("verification_uri_complete")).toString());
    const qint64 expires = reply.value(QStringLiteral("expires_in")).toVariant().toLongLong();
    // Defaults when the endpoint omits or zeroes them: expiry now + 900 s and a 5-second poll
    // interval.
    d.expiresAt = QDateTime::currentDateTimeUtc().addSecs(expires > 0 ? expires : 900);
    const int interval = reply.value(QStringLiteral("interval")).toInt();
    d.intervalSeconds = interval > 0 ? interval : 5;
    // Checked after the defaults, so only a missing code or a missing or malformed verification
    // URL fails.
    if (d.deviceCode.isEmpty() || d.userCode.isEmpty() || !d.verificationUri.isValid() ||
        d.verificationUri.isEmpty())
        return fail(Failure::Transport,
                    QStringLiteral("デバイス認可の応答にコードまたは URL がありません。"));
    *out = d;
    return true;
}

// Meant to be repeated: Pending and SlowDown mean ask again later, and Refused ends the flow.
bool TokenClient::pollDeviceToken(const DeviceCode& code, TokenGrant* grant) {
    hidden_ = {code.deviceCode};
    QJsonObject reply;
    return post(config_.tokenUrl,
                {{QStringLiteral("grant_type"), kDeviceGrant},
                 {QStringLiteral("device_code"), code.deviceCode}},
                &reply) &&
           readGrant(reply, grant);
}

}  // namespace qlt::mail
