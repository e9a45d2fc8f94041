#include "tokenendpoint.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>

namespace qlt::testing {

// Nothing happens when the process never started or has already ended; otherwise it is asked to
// terminate, given 5 s, then killed and given another 5 s.
TokenEndpoint::~TokenEndpoint() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool TokenEndpoint::available() {
    return !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
}

bool TokenEndpoint::start(QString* error) {
    process_.setProgram(QStandardPaths::findExecutable(QStringLiteral("python3")));
    process_.setArguments({QStringLiteral(QLT_TOKEN_ENDPOINT_SCRIPT)});
    process_.start();
    if (!process_.waitForStarted(10000)) return *error = process_.errorString(), false;
    // Waits in 10 s slices until a whole line is buffered; a 10 s silence or an exit ends the loop
    // and leaves readLine() with a partial or empty line, which the port check below rejects.
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    bool ok = false;
    // A first line such as "54321\n" gives port 54321; a non-number or 0 fails the start and
    // reports whatever the script wrote to stderr.
    port_ = quint16(QString::fromLatin1(process_.readLine()).trimmed().toUInt(&ok));
    if (!ok || port_ == 0) {
        *error = QStringLiteral("the token endpoint did not start: ") +
                 QString::fromLocal8Bit(process_.readAllStandardError());
        return false;
    }
    return true;
}

QString TokenEndpoint::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QByteArray TokenEndpoint::get(const QString& path) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url(path))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The 10 s timer bounds the wait even if the server never answers.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // Any network or HTTP error yields an empty body, which is how set(), revokeRefreshTokens()
    // and expireAccessTokens() detect failure.
    const QByteArray body =
        reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    delete reply;
    return body;
}

bool TokenEndpoint::set(const QString& name, const QString& value) {
    // Only the value is percent-encoded; name goes into the query as given.
    return !get(QStringLiteral("/test/set?%1=%2")
                    .arg(name, QString::fromLatin1(QUrl::toPercentEncoding(value))))
                .isEmpty();
}

bool TokenEndpoint::revokeRefreshTokens() { return !get(QStringLiteral("/test/revoke")).isEmpty(); }
bool TokenEndpoint::expireAccessTokens() { return !get(QStringLiteral("/test/expire")).isEmpty(); }

QStringList TokenEndpoint::issued() {
    QStringList out;
    const QJsonObject state = QJsonDocument::fromJson(get(QStringLiteral("/test/state"))).object();
    for (const QJsonValue& v : state.value(QStringLiteral("issued")).toArray()) out << v.toString();
    return out;
}

QStringList TokenEndpoint::grantTypes() {
    QStringList out;
    const QJsonObject state = QJsonDocument::fromJson(get(QStringLiteral("/test/state"))).object();
    for (const QJsonValue& v : state.value(QStringLiteral("requests")).toArray())
        out << v.toArray().at(1).toString();
    return out;
}

bool TokenEndpoint::openInBrowser(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = browser_.get(request);
    // Returns at once; the reply deletes itself when finished, and the redirect policy follows
    // redirects except ones that go from HTTPS to HTTP.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    return true;
}

}  // namespace qlt::testing
