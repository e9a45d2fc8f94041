// Signing in and keeping the tokens, against the test token endpoint on
// 127.0.0.1; the secret file as a scheduled receive finds it; the keyring
// when the test runs in a session that has one (with-keyring.sh).
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include "signin.h"
#include "tokenendpoint.h"

using namespace qlt::mail;
using qlt::testing::TokenEndpoint;

class TestOAuth : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void browserSignIn_data();
    void browserSignIn();
    void deviceSignIn();
    void renewal_data();
    void renewal();
    void refusedRefresh();
    void configProblems_data();
    void configProblems();
    void secretFilePermissions_data();
    void secretFilePermissions();
    void secretFileKeepsOtherKeys();
    void damagedSecretFile();
    void keyringFallsBackToFile();
    void keyring();

private:
    OAuthConfig config() const;
    // Under the temporary directory, so each test starts with no secret file.
    QString secretPath() const { return dir_->filePath("settings/NEBU.secrets"); }

    TokenEndpoint* endpoint_ = nullptr;
    QTemporaryDir* dir_ = nullptr;
};

void TestOAuth::initTestCase() {
    if (!TokenEndpoint::available()) QSKIP("python3 is not installed");
}

void TestOAuth::init() {
    endpoint_ = new TokenEndpoint;
    QString error;
    QVERIFY2(endpoint_->start(&error), qPrintable(error));
    dir_ = new QTemporaryDir;
    // The token cache is static and outlives each test, so it is cleared here to keep one test's
    // grants from reaching the next.
    AccessTokens::forgetAll();
}

void TestOAuth::cleanup() {
    delete endpoint_;
    delete dir_;
}

OAuthConfig TestOAuth::config() const {
    OAuthConfig c;
    c.provider = OAuthProvider::Generic;
    c.authorizationUrl = endpoint_->url("/authorize");
    c.tokenUrl = endpoint_->url("/token");
    c.deviceUrl = endpoint_->url("/device");
    c.clientId = "quillet-test";
    c.scopes = "pop offline_access";
    return c;
}

// The browser reaches the listener with the code, or with something that
// must not pass for it.
void TestOAuth::browserSignIn_data() {
    // With "endpoint", the test endpoint handles the authorization URL; any other value is sent
    // straight to the listener as its query.
    QTest::addColumn<QString>("browser");  // "endpoint", or the query sent to the listener
    QTest::addColumn<QString>("error");    // expected start of the error; empty: signed in
    QTest::newRow("approved") << "endpoint"
                              << "";
    // The forged state must be rejected before any code exchange.
    QTest::newRow("another request's state") << "code=abc&state=forged"
                                             << "サインインの応答がこの要求のものではありません";
    // STATE is replaced with the real state below, so this answer passes the state check and
    // reaches the error branch.
    QTest::newRow("user declined") << "error=access_denied&state=STATE"
                                   << "サインインが拒否されました：access_denied";
}

void TestOAuth::browserSignIn() {
    QFETCH(QString, browser);
    QFETCH(QString, error);
    BrowserSignIn signIn(config());
    signIn.setTimeoutMs(20'000);
    TokenGrant grant;
    QString failure;
    QUrl opened;
    const bool ok = signIn.run(
        [&](const QUrl& url) {
            opened = url;
            if (browser == u"endpoint") return endpoint_->openInBrowser(url);
            const QUrlQuery q(url);
            QString query = browser;
            // Puts the request's own state into the crafted answer.
            query.replace("STATE", q.queryItemValue("state"));
            return endpoint_->openInBrowser(
                QUrl(QUrl::fromPercentEncoding(q.queryItemValue("redirect_uri").toLatin1()) + "?" +
                     query));
        },
        &grant, &failure);
    const QUrlQuery asked(opened);
    QCOMPARE(asked.queryItemValue("code_challenge_method"), QString("S256"));
    // Shows the redirect goes to the loopback listener and was percent-encoded when added.
    QVERIFY(asked.queryItemValue("redirect_uri").startsWith("http%3A%2F%2F127.0.0.1%3A"));
    if (error.isEmpty()) {
        QVERIFY2(ok, qPrintable(failure));
        QVERIFY(grant.accessToken.startsWith("at-"));
        QVERIFY(grant.refreshToken.startsWith("rt-"));
        QVERIFY(grant.expiresAt > QDateTime::currentDateTimeUtc().addSecs(3000));
    } else {
        QVERIFY(!ok);
        QVERIFY2(failure.startsWith(error), qPrintable(failure));
        // A rejected answer must never reach the token endpoint's code exchange.
        QVERIFY(!endpoint_->grantTypes().contains("authorization_code"));
    }
}

void TestOAuth::deviceSignIn() {
    // The endpoint answers pending twice before granting, so three token requests are expected.
    QVERIFY(endpoint_->set("device_polls", "2"));
    DeviceSignIn signIn(config());
    TokenClient::DeviceCode shown;
    int shownTimes = 0;
    TokenGrant grant;
    QString error;
    QVERIFY2(signIn.run(
                 [&](const TokenClient::DeviceCode& code) {
                     shown = code;
                     ++shownTimes;
                 },
                 &grant, &error),
             qPrintable(error));
    // show runs once however many polls follow.
    QCOMPARE(shownTimes, 1);
    QCOMPARE(shown.userCode, QString("WDJB-MJHT"));
    QCOMPARE(shown.verificationUri, QUrl("http://127.0.0.1/device"));
    QVERIFY(grant.refreshToken.startsWith("rt-"));
    // Two answers "pending", then the token.
    QCOMPARE(endpoint_->grantTypes().size(), 3);

    // Given up on by the user while waiting.
    bool cancel = false;
    DeviceSignIn cancelled(config());
    cancelled.setCancelCheck([&] { return cancel; });
    // The show callback sets the flag, so the first pause already sees the cancel and no poll is
    // made.
    QVERIFY(!cancelled.run([&](const TokenClient::DeviceCode&) { cancel = true; }, &grant, &error));
    QCOMPARE(error, QString("サインインを中止しました。"));
}

// A token with less than five minutes left is renewed before it is used;
// one with more is reused. Each renewal stores the new refresh token.
void TestOAuth::renewal_data() {
    QTest::addColumn<int>("expiresIn");
    QTest::addColumn<int>("refreshes");
    QTest::newRow("an hour: reused") << 3600 << 0;
    // 240 s is under the 300 s renewal margin, so both accessToken calls renew: two refresh
    // requests; an hour leaves the signed-in token reused with none.
    QTest::newRow("four minutes: renewed each time") << 240 << 2;
}

void TestOAuth::renewal() {
    QFETCH(int, expiresIn);
    QFETCH(int, refreshes);
    QVERIFY(endpoint_->set("expires_in", QString::number(expiresIn)));
    SecretStore secrets(secretPath());
    // With the keyring off, the Keyring place falls back to the secret file in the temporary
    // directory.
    secrets.setKeyringEnabled(false);
    DeviceSignIn signIn(config());
    TokenGrant grant;
    QString error;
    QVERIFY2(signIn.run([](const TokenClient::DeviceCode&) {}, &grant, &error), qPrintable(error));
    AccessTokens tokens(secrets, SecretPlace::Keyring, "k/1/refresh", config());
    QVERIFY2(tokens.signedIn(grant, &error), qPrintable(error));

    QString first, second;
    bool again = true;
    QVERIFY2(tokens.accessToken(&first, &again, &error), qPrintable(error));
    QVERIFY(!again);
    QVERIFY(tokens.accessToken(&second, &again, &error));
    QCOMPARE(endpoint_->grantTypes().count("refresh_token"), refreshes);
    // The first token equals the signed-in one only when no renewal happened.
    QCOMPARE(first == grant.accessToken, refreshes == 0);
    QString stored;
    QVERIFY(secrets.read(SecretPlace::Keyring, "k/1/refresh", &stored, &error));
    // The endpoint rotates refresh tokens: the one kept must be the newest.
    QCOMPARE(stored == grant.refreshToken, refreshes == 0);
    QVERIFY(stored.startsWith("rt-"));

    // A refused token is not offered again.
    const int before = endpoint_->grantTypes().count("refresh_token");
    // Dropping the cached token forces exactly one renewal even with an hour left.
    tokens.forgetAccessToken();
    QVERIFY(tokens.accessToken(&second, &again, &error));
    QCOMPARE(endpoint_->grantTypes().count("refresh_token"), before + 1);
}

void TestOAuth::refusedRefresh() {
    SecretStore secrets(secretPath());
    secrets.setKeyringEnabled(false);
    AccessTokens tokens(secrets, SecretPlace::Keyring, "k/2/refresh", config());
    QString token, error;
    bool again = false;
    // Never signed in.
    QVERIFY(!tokens.accessToken(&token, &again, &error));
    QVERIFY(again);

    DeviceSignIn signIn(config());
    TokenGrant grant;
    QVERIFY(signIn.run([](const TokenClient::DeviceCode&) {}, &grant, &error));
    QVERIFY(tokens.signedIn(grant, &error));
    // After revocation the refresh is refused, so signInAgain must come back true.
    QVERIFY(endpoint_->revokeRefreshTokens());
    tokens.forgetAccessToken();
    QVERIFY(!tokens.accessToken(&token, &again, &error));
    QVERIFY(again);
    QVERIFY2(error.startsWith("サインインが無効になりました。アカウント画面でもう一度サインイン"),
             qPrintable(error));
    // The error text must not carry the refresh token.
    QVERIFY(!error.contains(grant.refreshToken));

    // An endpoint that does not answer is not a reason to sign in again.
    QVERIFY(tokens.signedIn(grant, &error));
    tokens.forgetAccessToken();
    // With the endpoint gone the refresh cannot connect, which must fail without asking for a new
    // sign-in.
    delete endpoint_;
    endpoint_ = nullptr;
    QVERIFY(!tokens.accessToken(&token, &again, &error));
    QVERIFY(!again);
    QVERIFY2(error.contains("接続できません"), qPrintable(error));
    // A fresh endpoint is put back so cleanup deletes an object as in every other test.
    endpoint_ = new TokenEndpoint;
}

void TestOAuth::configProblems_data() {
    QTest::addColumn<int>("provider");
    QTest::addColumn<QString>("tokenUrl");
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<bool>("usable");
    // The Microsoft row gets its token URL from the preset and the tenant, so an empty tokenUrl is
    // still usable.
    QTest::newRow("preset") << int(OAuthProvider::Microsoft) << ""
                            << "id" << true;
    // A client ID of only a space counts as missing.
    QTest::newRow("no client ID") << int(OAuthProvider::Google) << ""
                                  << " " << false;
    QTest::newRow("generic over https")
        << int(OAuthProvider::Generic) << "https://idp.example.jp/token"
        << "id" << true;
    // A generic provider is expected to refuse plain http to a host other than 127.0.0.1.
    QTest::newRow("generic, http elsewhere")
        << int(OAuthProvider::Generic) << "http://idp.example.jp/token"
        << "id" << false;
    QTest::newRow("generic, not a URL") << int(OAuthProvider::Generic) << "token"
                                        << "id" << false;
}

void TestOAuth::configProblems() {
    QFETCH(int, provider);
    QFETCH(QString, tokenUrl);
    QFETCH(QString, clientId);
    QFETCH(bool, usable);
    OAuthConfig c;
    c.provider = OAuthProvider(provider);
    c.authorizationUrl = "https://idp.example.jp/authorize";
    c.tokenUrl = tokenUrl;
    c.clientId = clientId;
    c.tenant = "contoso.onmicrosoft.com";
    c = WithPreset(c);
    QCOMPARE(OAuthConfigProblem(c).isEmpty(), usable);
    if (!usable) {
        // Nothing goes to such an endpoint, not even a stored refresh token.
        SecretStore secrets(secretPath());
        secrets.setKeyringEnabled(false);
        QString error, token;
        // A refresh token is stored first, so the failure must come from the config check rather
        // than a missing token.
        QVERIFY(SecretFile(secretPath()).write("k", "rt-stored", &error));
        bool again = true;
        AccessTokens tokens(secrets, SecretPlace::File, "k", c);
        QVERIFY(!tokens.accessToken(&token, &again, &error));
        QVERIFY(!again);
        // The error is exactly the config problem, showing nothing was sent to the endpoint.
        QCOMPARE(error, OAuthConfigProblem(c));
    }
    if (c.provider == OAuthProvider::Microsoft) {
        QCOMPARE(c.tokenUrl,
                 QString("https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/"
                         "token"));
        QVERIFY(c.scopes.contains("POP.AccessAsUser.All"));
        QVERIFY(c.scopes.contains("offline_access"));
    }
}

// Like ~/.pgpass: a file others can read is not used, and one written by
// the program is the owner's alone.
void TestOAuth::secretFilePermissions_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("used");
    // Owner-only modes are used, even read-only 0400; any group or other bit makes the file
    // refused.
    QTest::newRow("0600") << 0600 << true;
    QTest::newRow("0400") << 0400 << true;
    QTest::newRow("0640") << 0640 << false;
    QTest::newRow("0604") << 0604 << false;
    QTest::newRow("0660") << 0660 << false;
}

void TestOAuth::secretFilePermissions() {
    QFETCH(int, mode);
    QFETCH(bool, used);
    SecretFile file(secretPath());
    QString error, value;
    QVERIFY2(file.write("a", "secret-a", &error), qPrintable(error));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(secretPath()).constData(), &st), 0);
    // A file the program creates gets 0600 regardless of the umask.
    QCOMPARE(int(st.st_mode & 0777), 0600);

    QCOMPARE(::chmod(QFile::encodeName(secretPath()).constData(), mode_t(mode)), 0);
    QCOMPARE(file.read("a", &value, &error), used);
    QCOMPARE(value, used ? QString("secret-a") : QString());
    if (!used) {
        QVERIFY2(error.contains("chmod 600"), qPrintable(error));
        // Nor written to: the secret would go where others read it.
        QVERIFY(!file.write("b", "secret-b", &error));
    }
}

void TestOAuth::secretFileKeepsOtherKeys() {
    SecretFile file(secretPath());
    QString error, value;
    QVERIFY(file.write("a", "1", &error));
    QVERIFY(file.write("b", "2", &error));
    // An empty value removes the key while the other key stays.
    QVERIFY(file.write("a", "", &error));
    QVERIFY(file.read("a", &value, &error));
    QCOMPARE(value, QString());
    QVERIFY(file.read("b", &value, &error));
    QCOMPARE(value, QString("2"));
}

void TestOAuth::damagedSecretFile() {
    QDir().mkpath(dir_->filePath("settings"));
    QFile f(secretPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Truncated JSON with no closing brace; the permissions are set to 0600 so the refusal comes
    // from the content and not from the mode.
    f.write("{\"a\": \"1\"");
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    SecretFile file(secretPath());
    QString error, value;
    QVERIFY(!file.read("a", &value, &error));
    QVERIFY2(error.contains("壊れています"), qPrintable(error));
    // What cannot be read is not overwritten.
    QVERIFY(!file.write("b", "2", &error));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The damaged content is left exactly as it was.
    QCOMPARE(f.readAll(), QByteArray("{\"a\": \"1\""));
}

void TestOAuth::keyringFallsBackToFile() {
    SecretStore secrets(secretPath());
    secrets.setKeyringEnabled(false);
    QString error, value;
    QVERIFY(secrets.write(SecretPlace::Keyring, "k", "v", &error));
    // With the keyring off, a Keyring write lands in the file and sets fellBackToFile().
    QVERIFY(secrets.fellBackToFile());
    QVERIFY(SecretFile(secretPath()).read("k", &value, &error));
    QCOMPARE(value, QString("v"));
    QVERIFY(secrets.read(SecretPlace::Keyring, "k", &value, &error));
    QCOMPARE(value, QString("v"));
    // remove() must clear the file copy as well, so a later read finds nothing.
    QVERIFY(secrets.remove("k", &error));
    QVERIFY(secrets.read(SecretPlace::Keyring, "k", &value, &error));
    QCOMPARE(value, QString());
}

void TestOAuth::keyring() {
    // Set by with-keyring.sh when the session has a reachable keyring.
    if (qEnvironmentVariableIsEmpty("QLT_KEYRING_AVAILABLE"))
        QSKIP("no keyring in this session (run through with-keyring.sh)");
    SecretStore secrets(secretPath());
    // The process ID keeps runs started at the same time from sharing a keyring entry.
    const QString key = "tst_oauth/" + QString::number(QCoreApplication::applicationPid());
    QString error, value;
    QVERIFY2(secrets.write(SecretPlace::Keyring, key, "in-the-keyring", &error), qPrintable(error));
    QVERIFY(!secrets.fellBackToFile());
    // A keyring write that succeeds creates no secret file.
    QVERIFY(!QFile::exists(secretPath()));
    QVERIFY(secrets.read(SecretPlace::Keyring, key, &value, &error));
    QCOMPARE(value, QString("in-the-keyring"));
    // A copy the file held from a time without keyring goes when the keyring takes it.
    QVERIFY(SecretFile(secretPath()).write(key, "old", &error));
    QVERIFY(secrets.write(SecretPlace::Keyring, key, "newer", &error));
    QVERIFY(SecretFile(secretPath()).read(key, &value, &error));
    QCOMPARE(value, QString());
    QVERIFY(secrets.remove(key, &error));
    QVERIFY(secrets.read(SecretPlace::Keyring, key, &value, &error));
    QCOMPARE(value, QString());
}

QTEST_GUILESS_MAIN(TestOAuth)
#include "tst_oauth.moc"
