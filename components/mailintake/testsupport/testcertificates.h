#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace qlt::testing {

// Certificates made at test time with the openssl tool, in a temporary
// folder: private authorities, and server certificates signed by one of
// them or by themselves. Keys are EC, so making them takes milliseconds.
class TestCertificates final {
public:
    static bool available();

    // "<name>.pem" and "<name>.key": a certificate authority.
    bool makeAuthority(const QString& name, QString* error);
    // A server certificate for hosts (names or IP addresses), signed by the
    // authority, or self-signed when authority is empty. An expired one
    // (signed only) ended a day before it began.
    bool makeServer(const QString& name, const QString& authority, const QStringList& hosts,
                    bool expired, QString* error);

    QString certificate(const QString& name) const;
    QString key(const QString& name) const;
    QString path(const QString& file) const { return dir_.filePath(file); }

private:
    bool run(const QStringList& args, QString* error);

    QTemporaryDir dir_;
};

}  // namespace qlt::testing
