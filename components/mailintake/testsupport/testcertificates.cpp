/*
 * Makes certificates with the openssl command-line tool in the temporary folder dir_. run()
 * executes one openssl command and turns any failure into an error message, while makeAuthority
 * and makeServer assemble the argument lists. Each certificate gets a new unencrypted P-256 EC
 * key. certificate() and key() give the fixed paths <name>.pem and <name>.key, so an authority
 * must be made before a server certificate signed by it, and reusing a name writes to the same
 * files.
 */
#include "testcertificates.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>

namespace qlt::testing {

namespace {

// Searched in PATH; an empty result means openssl is absent.
QString Tool() { return QStandardPaths::findExecutable(QStringLiteral("openssl")); }

// Key options shared by every request: a new P-256 EC key, with -nodes leaving it unencrypted so
// that no passphrase is needed to read it.
const QStringList kEcKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                            QStringLiteral("-nodes")};

}  // namespace

bool TestCertificates::available() { return !Tool().isEmpty(); }

QString TestCertificates::certificate(const QString& name) const {
    return path(name + QStringLiteral(".pem"));
}

QString TestCertificates::key(const QString& name) const {
    return path(name + QStringLiteral(".key"));
}

bool TestCertificates::run(const QStringList& args, QString* error) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Tool(), args);
    // Fails on a 30 s timeout, a failed start, a crash or a non-zero exit; the message holds the
    // command line, the QProcess error text and the merged output.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2%3")
                     .arg(args.join(u' '), p.errorString(), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::makeAuthority(const QString& name, QString* error) {
    // Self-signed for ten years, with CA:TRUE and keyCertSign marked critical so that it can act
    // as an issuer.
    return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey +
                   QStringList{QStringLiteral("-keyout"), key(name), QStringLiteral("-out"),
                               certificate(name), QStringLiteral("-days"), QStringLiteral("3650"),
                               QStringLiteral("-subj"), QStringLiteral("/CN=Test CA ") + name,
                               QStringLiteral("-addext"),
                               QStringLiteral("basicConstraints=critical,CA:TRUE"),
                               QStringLiteral("-addext"),
                               QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
               error);
}

bool TestCertificates::makeServer(const QString& name, const QString& authority,
                                  const QStringList& hosts, bool expired, QString* error) {
    QStringList names;
    for (const QString& host : hosts)
        names << (QHostAddress(host).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) +
                     host;
    // Only the signed path reads this extension file; the self-signed path passes subjectAltName
    // through -addext instead.
    const QString extensions = path(name + QStringLiteral(".ext"));
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly)) return *error = ext.errorString(), false;
    ext.write(QStringLiteral("subjectAltName=%1\nextendedKeyUsage=serverAuth\n"
                             "basicConstraints=CA:FALSE\n")
                  .arg(names.join(u','))
                  .toUtf8());
    ext.close();
    if (expired && authority.isEmpty())
        return *error = QStringLiteral("openssl makes no expired self-signed certificate"), false;
    // With -days -1, the end date falls one day before the start, so the certificate is already
    // expired.
    const QString days = expired ? QStringLiteral("-1") : QStringLiteral("365");
    // The first host becomes the common name; an empty list gives "/CN=" through value(0).
    const QString subject = QStringLiteral("/CN=") + hosts.value(0);
    if (authority.isEmpty())
        return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey +
                       QStringList{QStringLiteral("-keyout"), key(name), QStringLiteral("-out"),
                                   certificate(name), QStringLiteral("-days"), days,
                                   QStringLiteral("-subj"), subject, QStringLiteral("-addext"),
                                   QStringLiteral("subjectAltName=") + names.join(u',')},
                   error);
    const QString request = path(name + QStringLiteral(".csr"));
    // Two steps: a key and a request, then signing with the authority's key and the .ext
    // extensions. && skips the signing when the request fails, and -CAcreateserial creates the
    // serial file when it is missing.
    return run(QStringList{QStringLiteral("req")} + kEcKey +
                   QStringList{QStringLiteral("-keyout"), key(name), QStringLiteral("-out"),
                               request, QStringLiteral("-subj"), subject},
               error) &&
           run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                QStringLiteral("-CA"), certificate(authority), QStringLiteral("-CAkey"),
                key(authority), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                certificate(name), QStringLiteral("-days"), days, QStringLiteral("-extfile"),
                extensions},
               error);
}

}  // namespace qlt::testing
