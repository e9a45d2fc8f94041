#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

namespace qlt::mail {

// Reads one string value of the mail client's settings, addressed like the
// registry the import was designed for: a sub-key path and a value name.
class RegistrySource {
public:
    virtual ~RegistrySource() = default;
    // False when the key or value does not exist, or needs more than 128 bytes.
    virtual bool GetRegString(const QString& subKey, const QString& valueName,
                              QString* out) const = 0;
};

// The POP3 accounts of the user's Thunderbird profile presented under the
// keys of the import: "Default Mail Account", and per account n (padded to the
// default value's length) "SMTP Display Name", "POP3 Server",
// "POP3 User Name" and "POP3 Port".
class ThunderbirdAccounts final : public RegistrySource {
public:
    // Reads the default profile below folder (the one holding profiles.ini);
    // an empty folder means the usual places in the home folder.
    explicit ThunderbirdAccounts(const QString& folder = QString());
    bool GetRegString(const QString& subKey, const QString& valueName, QString* out) const override;

    int accountCount() const { return int(accounts_.size()); }

private:
    struct Account {
        QString name, host, user, port;
    };
    void load(const QString& folder);
    QList<Account> accounts_;
};

// Where the registry path of the import points.
inline QString AccountManagerKey() {
    return QStringLiteral("Software\\Microsoft\\Internet Account Manager");
}

}  // namespace qlt::mail
