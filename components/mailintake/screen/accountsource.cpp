/*
 * Finds the mail client's default profile through its profiles.ini, parses the user_pref lines of
 * that profile's prefs.js into a key/value map, and keeps its POP3 accounts in the client's listed
 * order, with the default account first. GetRegString then answers registry-style queries against
 * that list. The account manager key yields a fixed default-account value. Sub-keys under its
 * Accounts branch, numbered from 1, map to the kept accounts. The constructor tries one folder or
 * each usual install folder in turn. Because load clears the list first, only the last folder
 * tried counts.
 */
#include "accountsource.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

namespace qlt::mail {

namespace {

// The profiles.ini path of each usual install (plain, Debian's old name, Flatpak, Snap).
QStringList ProfileFolders() {
    // Every candidate sits below the user's home folder; none of them is checked for existence
    // here.
    const QString home = QDir::homePath();
    return {home + QStringLiteral("/.thunderbird"), home + QStringLiteral("/.mozilla-thunderbird"),
            home + QStringLiteral("/.var/app/org.mozilla.Thunderbird/.thunderbird"),
            home + QStringLiteral("/snap/thunderbird/common/.thunderbird")};
}

// Returns the profile folder, or empty when profiles.ini is missing or names no profile. Install
// groups win, but only when their profile holds a prefs.js. Next comes the first Profile group
// marked Default=1, and failing that the first Profile group seen.
QString DefaultProfile(const QString& folder) {
    const QString ini = QDir(folder).filePath(QStringLiteral("profiles.ini"));
    if (!QFile::exists(ini)) return QString();
    QSettings s(ini, QSettings::IniFormat);
    // A relative path is joined onto the folder holding profiles.ini: "Profiles/x" under folder F
    // becomes F/Profiles/x.
    const auto resolve = [&](const QString& path, bool relative) {
        return relative ? QDir(folder).filePath(path) : path;
    };
    // Newer versions name the profile of each install; it wins.
    for (const QString& g : s.childGroups()) {
        if (!g.startsWith(QStringLiteral("Install"))) continue;
        const QString path = s.value(g + QStringLiteral("/Default")).toString();
        if (!path.isEmpty()) {
            // Install groups carry no IsRelative key, so the path's own shape decides whether it
            // is joined onto folder.
            const QString abs = resolve(path, !QDir::isAbsolutePath(path));
            // An Install entry whose prefs.js is missing is passed over, and the search goes on to
            // later Install groups, then to the Profile groups.
            if (QFile::exists(QDir(abs).filePath(QStringLiteral("prefs.js")))) return abs;
        }
    }
    QString first;
    for (const QString& g : s.childGroups()) {
        if (!g.startsWith(QStringLiteral("Profile"))) continue;
        const QString path = resolve(s.value(g + QStringLiteral("/Path")).toString(),
                                     s.value(g + QStringLiteral("/IsRelative"), 1).toInt() == 1);
        if (s.value(g + QStringLiteral("/Default")).toInt() == 1) return path;
        // Only the first Profile group is remembered, as the answer when none is marked Default.
        if (first.isEmpty()) first = path;
    }
    return first;
}

// Returns an empty map when the file cannot be opened. A key set on several lines keeps the value
// of the last line, since QHash::insert replaces.
QHash<QString, QString> ReadPrefs(const QString& file) {
    QHash<QString, QString> prefs;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return prefs;
    // Group 1 is the key, group 2 the whole value, and group 3 the inside of a quoted value. An
    // unquoted value, such as a number or true, is taken lazily up to the closing parenthesis.
    static const QRegularExpression line(
        QStringLiteral("^\\s*user_pref\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*,\\s*(\"((?:[^\"\\\\]|"
                       "\\\\.)*)\"|[^)]*?)\\s*\\);"));
    // Each line is matched on its own, so a user_pref spread over several lines is never read.
    // Because the pattern stops at the semicolon, a trailing carriage return does no harm.
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const auto m = line.match(QString::fromUtf8(raw));
        if (!m.hasMatch()) continue;
        // A null group 3 means the unquoted branch matched, so the bare text is taken trimmed.
        QString value = m.captured(3).isNull() ? m.captured(2).trimmed() : m.captured(3);
        // Only escaped quotes and escaped backslashes are undone; any other escape stays as
        // written.
        value.replace(QStringLiteral("\\\""), QStringLiteral("\""))
            .replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        prefs.insert(m.captured(1), value);
    }
    return prefs;
}

}  // namespace

ThunderbirdAccounts::ThunderbirdAccounts(const QString& folder) {
    if (!folder.isEmpty()) {
        load(folder);
        return;
    }
    for (const QString& f : ProfileFolders()) {
        load(f);
        // Stops at the first folder that yields at least one POP3 account.
        if (!accounts_.isEmpty()) return;
    }
}

void ThunderbirdAccounts::load(const QString& folder) {
    accounts_.clear();
    const QString profile = DefaultProfile(folder);
    if (profile.isEmpty()) return;
    const QHash<QString, QString> prefs =
        ReadPrefs(QDir(profile).filePath(QStringLiteral("prefs.js")));
    // Accounts in the order the mail client lists them, the default first.
    QStringList order =
        prefs.value(QStringLiteral("mail.accountmanager.accounts")).split(u',', Qt::SkipEmptyParts);
    const QString def = prefs.value(QStringLiteral("mail.accountmanager.defaultaccount"));
    // removeAll also drops duplicates of the default. For "account1,account2" with default
    // account2, the order becomes account2, account1. A default not in the list leaves the order
    // unchanged.
    if (order.removeAll(def) > 0) order.prepend(def);
    for (const QString& a : order) {
        const QString server =
            prefs.value(QStringLiteral("mail.account.%1.server").arg(a.trimmed()));
        // Prefix of the server's settings, for example "mail.server.server2." for server2.
        const QString key = QStringLiteral("mail.server.%1.").arg(server);
        // Accounts with no server or a type other than pop3 are skipped, so the account numbers in
        // GetRegString count POP3 accounts only.
        if (server.isEmpty() || prefs.value(key + QStringLiteral("type")) != u"pop3") continue;
        Account acc;
        acc.name = prefs.value(key + QStringLiteral("name"));
        acc.host = prefs.value(key + QStringLiteral("hostname"));
        acc.user = prefs.value(key + QStringLiteral("userName"));
        acc.port = prefs.value(key + QStringLiteral("port"));
        // With no name set, the account is shown as user@host.
        if (acc.name.isEmpty()) acc.name = acc.user + u'@' + acc.host;
        accounts_.append(acc);
    }
}

bool ThunderbirdAccounts::GetRegString(const QString& subKey, const QString& valueName,
                                       QString* out) const {
    // Without accounts even the default-account query fails, and callers take that as "no settings
    // found".
    if (accounts_.isEmpty()) return false;
    QString value;
    if (subKey == AccountManagerKey()) {
        if (valueName != u"Default Mail Account") return false;
        // This value's length, 8, sets how wide callers pad the account numbers: account 1 is
        // asked for as "00000001".
        value = QStringLiteral("00000001");
    } else {
        const QString prefix = AccountManagerKey() + QStringLiteral("\\Accounts\\");
        if (!subKey.startsWith(prefix)) return false;
        bool ok = false;
        // toInt accepts leading zeros, so "00000003" gives 3, the third kept account.
        const int n = subKey.mid(prefix.size()).toInt(&ok);
        if (!ok || n < 1 || n > accounts_.size()) return false;
        const Account& a = accounts_[n - 1];
        if (valueName == u"SMTP Display Name")
            value = a.name;
        else if (valueName == u"POP3 Server")
            value = a.host;
        else if (valueName == u"POP3 User Name")
            value = a.user;
        else if (valueName == u"POP3 Port")
            value = a.port;
        else
            return false;
        // A field that is empty in prefs.js is reported as absent rather than as an empty string.
        if (value.isEmpty()) return false;
    }
    // The import reads values into a 128-byte buffer.
    if (value.toUtf8().size() > 127) return false;
    *out = value;
    return true;
}

}  // namespace qlt::mail
