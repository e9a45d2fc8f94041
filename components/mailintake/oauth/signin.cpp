/*
 * Runs the two OAuth sign-ins and hands out access tokens for a signed-in account.
 * BrowserSignIn::run builds an authorization URL with a PKCE challenge and a random state, opens
 * it through the caller's callback, and waits in a local event loop for the redirect to a one-off
 * listener on 127.0.0.1. It then checks the state and exchanges the code through TokenClient.
 * DeviceSignIn::run asks for a device code, shows it once, then polls the token endpoint until it
 * gets a grant, a refusal, expiry or a cancel. AccessTokens keeps the refresh token in the
 * SecretStore and the whole grant in a process-wide cache keyed by the refresh key.
 */
#include "signin.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QHash>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

namespace qlt::mail {

namespace {

// Fills the given number of bytes from the system generator and encodes them as URL-safe Base64
// without padding, so 48 bytes give 64 characters and 16 bytes give 22.
QString RandomText(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Waits ms in a local event loop; false when cancelled meanwhile.
bool Pause(int ms, const std::function<bool()>& cancelled) {
    // The 100 ms poll lets a cancel end the wait within about a tenth of a second instead of after
    // the full ms; the return value checks again because either timer may have ended the loop.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled && cancelled()) loop.quit();
    });
    poll.start(100);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return !(cancelled && cancelled());
}

// A function-local static, so the cache is built on first use and lasts for the whole program;
// every AccessTokens with the same key sees the same entry.
QHash<QString, TokenGrant>& Cache() {
    static QHash<QString, TokenGrant> cache;
    return cache;
}

}  // namespace

bool BrowserSignIn::run(const std::function<bool(const QUrl&)>& openBrowser, TokenGrant* grant,
                        QString* error) {
    // The config is checked before any port is opened or browser started, so a config the check
    // rejects sends nothing anywhere.
    if (const QString problem = OAuthConfigProblem(config_); !problem.isEmpty())
        return *error = problem, false;
    // Port 0 lets the system choose a free port; callback() then carries that port into the
    // redirect URI.
    QOAuthHttpServerReplyHandler listener(QHostAddress::LocalHost, 0);
    if (!listener.isListening()) {
        *error = QStringLiteral("サインインの応答を受け取るポートを 127.0.0.1 に開けません。");
        return false;
    }
    listener.setCallbackText(QStringLiteral(
        "<p>Quillet へのサインインの応答を受け取りました。このページを閉じて、Quillet に戻って"
        "ください。</p>"));
    const QString redirect = listener.callback();
    const QString verifier = RandomText(48);
    // Only this SHA-256 challenge goes into the URL; the verifier is sent later with the code
    // exchange, so the code alone cannot be redeemed.
    const QString challenge = QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // The random state is compared with the answer's state below, so an answer meant for another
    // request is rejected.
    const QString state = RandomText(16);

    QUrl url(config_.authorizationUrl.trimmed());
    QUrlQuery query(url);
    const auto add = [&](const char* name, const QString& value) {
        query.addQueryItem(QString::fromLatin1(name),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add("response_type", QStringLiteral("code"));
    add("client_id", config_.clientId.trimmed());
    add("redirect_uri", redirect);
    // simplified() trims the scopes and collapses inner whitespace, so "pop   offline_access " is
    // sent as "pop offline_access".
    add("scope", config_.scopes.simplified());
    add("state", state);
    add("code_challenge", challenge);
    add("code_challenge_method", QStringLiteral("S256"));
    url.setQuery(query);

    QVariantMap answer;
    bool answered = false;
    QEventLoop loop;
    QObject::connect(&listener, &QAbstractOAuthReplyHandler::callbackReceived, &loop,
                     [&](const QVariantMap& values) {
                         // Anything else reaching the port, such as a favicon request, is no
                         // answer.
                         if (!values.contains(QStringLiteral("state"))) return;
                         answer = values;
                         answered = true;
                         loop.quit();
                     });
    // The connection is made before the browser opens, so an answer that arrives while openBrowser
    // is still running is not lost.
    if (!openBrowser(url)) {
        *error = QStringLiteral(
            "ブラウザを開けませんでした。デバイスコードでのサインインをお試し"
            "ください。");
        return false;
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled_ && cancelled_()) loop.quit();
    });
    poll.start(100);
    QTimer::singleShot(timeoutMs_, &loop, &QEventLoop::quit);
    // A quit() that ran before exec() would not end a later exec(), so the loop is skipped when
    // the answer is already in.
    if (!answered) loop.exec();
    // Closing here frees the port whether the wait ended by an answer, a timeout or a cancel.
    listener.close();
    // Tells a cancel apart from a timeout; the minutes are printed as a fraction, e.g. the default
    // 300000 ms shows 5 and 20000 ms shows 0.333333.
    if (!answered) {
        *error = cancelled_ && cancelled_()
                     ? QStringLiteral("サインインを中止しました。")
                     : QStringLiteral("ブラウザでのサインインが %1 分以内に終わりませんでした。")
                           .arg(timeoutMs_ / 60'000.0);
        return false;
    }
    if (answer.value(QStringLiteral("state")).toString() != state) {
        *error = QStringLiteral(
            "サインインの応答がこの要求のものではありません (state が一致しま"
            "せん)。");
        return false;
    }
    const QString code = answer.value(QStringLiteral("code")).toString();
    // No code means the provider sent an error instead, e.g. error=access_denied gives
    // "サインインが拒否されました：access_denied"; the description is appended only when present.
    if (code.isEmpty()) {
        const QString reason = answer.value(QStringLiteral("error")).toString();
        const QString detail = QUrl::fromPercentEncoding(
            answer.value(QStringLiteral("error_description")).toString().toLatin1());
        *error = QStringLiteral("サインインが拒否されました：%1")
                     .arg(detail.isEmpty() ? reason : reason + QStringLiteral(" - ") + detail);
        return false;
    }
    TokenClient client(config_);
    client.setCancelCheck(cancelled_);
    // The exchange repeats the same redirect URI and proves the challenge with the verifier; the
    // client shares the cancel check, so the exchange can be cancelled too.
    if (!client.exchangeCode(QUrl::fromPercentEncoding(code.toLatin1()), verifier, redirect,
                             grant)) {
        *error = client.failureText();
        return false;
    }
    return true;
}

bool DeviceSignIn::run(const std::function<void(const TokenClient::DeviceCode&)>& show,
                       TokenGrant* grant, QString* error) {
    if (const QString problem = OAuthConfigProblem(config_); !problem.isEmpty())
        return *error = problem, false;
    TokenClient client(config_);
    client.setCancelCheck(cancelled_);
    TokenClient::DeviceCode code;
    if (!client.requestDeviceCode(&code)) return *error = client.failureText(), false;
    // show runs exactly once, before the first poll.
    show(code);
    int interval = code.intervalSeconds;
    while (true) {
        // The pause comes before each poll, so even the first poll waits the interval the server
        // asked for.
        if (!Pause(interval * 1000, cancelled_))
            return *error = QStringLiteral("サインインを中止しました。"), false;
        if (client.pollDeviceToken(code, grant)) return true;
        switch (client.failure()) {
            case TokenClient::Failure::Pending:
                break;
            case TokenClient::Failure::SlowDown:
                // Each slow-down answer adds 5 seconds for the rest of the polling, e.g. 5 s
                // becomes 10 s, then 15 s.
                interval += 5;
                break;
            default:
                *error = client.failureText();
                return false;
        }
        // Expiry is checked only after a pending or slow-down answer, so a grant that arrives just
        // before expiry still counts.
        if (QDateTime::currentDateTimeUtc() >= code.expiresAt) {
            *error = QStringLiteral(
                         "コード %1 の有効期限が切れました。もう一度サインインしてく"
                         "ださい。")
                         .arg(code.userCode);
            return false;
        }
    }
}

bool AccessTokens::signedIn(const TokenGrant& grant, QString* error) {
    // The old cache entry goes first, so a failed store leaves no stale grant behind.
    Cache().remove(key_);
    if (grant.refreshToken.isEmpty()) {
        *error = QStringLiteral(
            "リフレッシュトークンが発行されませんでした。スコープに "
            "offline_access などの継続利用の許可を含めてください。");
        return false;
    }
    // The refresh token is stored before the grant is cached, so a cached token always has a
    // stored refresh token behind it.
    if (!secrets_.write(place_, key_, grant.refreshToken, error)) return false;
    Cache().insert(key_, grant);
    return true;
}

// Clears the cached grant and removes the refresh token from both the keyring and the file through
// SecretStore::remove.
bool AccessTokens::signOut(QString* error) {
    Cache().remove(key_);
    return secrets_.remove(key_, error);
}

bool AccessTokens::hasRefreshToken(bool* has, QString* error) {
    QString token;
    // A failed read is reported as failure; an empty token read successfully means not signed in.
    if (!secrets_.read(place_, key_, &token, error)) return false;
    *has = !token.isEmpty();
    return true;
}

bool AccessTokens::accessToken(QString* token, bool* signInAgain, QString* error) {
    refreshed_ = false;
    *signInAgain = false;
    if (const QString problem = OAuthConfigProblem(config_); !problem.isEmpty())
        return *error = problem, false;
    const auto cached = Cache().constFind(key_);
    // The cached token is used only with more than kRenewMarginSecs left, e.g. a token with 240 s
    // left is renewed and one with 3600 s left is reused.
    if (cached != Cache().constEnd() &&
        QDateTime::currentDateTimeUtc().addSecs(kRenewMarginSecs) < cached->expiresAt) {
        *token = cached->accessToken;
        return true;
    }
    QString refresh;
    if (!secrets_.read(place_, key_, &refresh, error)) return false;
    if (refresh.isEmpty()) {
        *signInAgain = true;
        *error = QStringLiteral(
            "このアカウントはまだサインインしていません。アカウント画面で"
            "サインインしてください。");
        return false;
    }
    TokenClient client(config_);
    TokenGrant grant;
    // Set before the call, so refreshed() is also true after a failed renewal.
    refreshed_ = true;
    if (!client.refresh(refresh, &grant)) {
        Cache().remove(key_);
        *signInAgain = client.failure() == TokenClient::Failure::Refused;
        *error = client.failureText();
        return false;
    }
    // A provider that rotates refresh tokens has just made the old one void.
    if (!grant.refreshToken.isEmpty() && grant.refreshToken != refresh &&
        !secrets_.write(place_, key_, grant.refreshToken, error)) {
        *error = QStringLiteral("新しいリフレッシュトークンを保存できませんでした：%1").arg(*error);
        return false;
    }
    Cache().insert(key_, grant);
    *token = grant.accessToken;
    return true;
}

// The next accessToken() finds no cache entry and renews through the stored refresh token.
void AccessTokens::forgetAccessToken() { Cache().remove(key_); }

// Clears the entries of every account, not just this key.
void AccessTokens::forgetAll() { Cache().clear(); }

}  // namespace qlt::mail
