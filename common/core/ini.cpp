/*
 * Reads and writes settings in sectioned key=value text files. Every lookup rereads the whole file
 * through ReadLines, and PutIni rewrites it whole, so no state is kept between calls. Both
 * directions match section and key names through the same case-insensitive helpers. Values are cut
 * to kIniValueMaxBytes of UTF-8 on both read and write.
 */
#include "ini.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace qlt {

namespace {

QStringList ReadLines(const QString& file) {
    QFile f(file);
    // An unreadable or absent file reads as no lines, so GetIni returns "X".
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(f.readAll());
    // A leading byte-order mark would otherwise stick to the first section name.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(u'\n');
}

bool IsSectionLine(const QString& line, QString* name) {
    const QString t = line.trimmed();
    if (!t.startsWith(u'[')) return false;
    // Anything after the first ']' is ignored: "[ Database ] x" names section "Database".
    const qsizetype close = t.indexOf(u']');
    if (close < 0) return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

bool IsKeyLine(const QString& line, QString* key, QString* value) {
    const qsizetype eq = line.indexOf(u'=');
    // eq of 0 means a line starting with '=', which has no key.
    if (eq <= 0) return false;
    const QString k = line.left(eq).trimmed();
    // A key starting with ';' marks a comment line that happens to hold '='.
    if (k.isEmpty() || k.startsWith(u';')) return false;
    *key = k;
    if (value) *value = line.mid(eq + 1).trimmed();
    return true;
}

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

QString CutToBytes(const QString& text, int maxBytes) {
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : text.at(i).unicode();
        // UTF-8 length of the code point; with maxBytes 3, "aé€" stops after "aé", since adding €
        // would make 6 bytes.
        const int len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + len > maxBytes) break;
        bytes += len;
        // A surrogate pair is one 4-byte character and advances two units, so the cut never splits
        // it.
        i += c >= 0x10000 ? 2 : 1;
    }
    return text.left(i);
}

QString GetIni(const QString& file, const QString& section, const QString& key) {
    QString missing = QStringLiteral("X");
    bool inSection = false;
    for (const QString& line : ReadLines(file)) {
        QString name, k, v;
        // A later header with the same name re-enters the section, so repeated sections are all
        // searched and the first matching key wins.
        if (IsSectionLine(line, &name)) {
            inSection = Same(name, section);
        } else if (inSection && IsKeyLine(line, &k, &v) && Same(k, key)) {
            return CutToBytes(v, kIniValueMaxBytes);
        }
    }
    return missing;
}

bool PutIni(const QString& file, const QString& section, const QString& key, const QString& value) {
    // Line breaks would split the entry into lines of their own.
    QString v = value;
    v.replace(u'\r', u' ').replace(u'\n', u' ');
    v = CutToBytes(v, kIniValueMaxBytes);

    // Trailing blank lines are dropped so repeated writes don't pile up blanks at the end.
    QStringList lines = ReadLines(file);
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();

    const QString entry = key + u'=' + v;
    qsizetype sectionLine = -1, insertAt = -1;
    bool written = false;
    for (qsizetype i = 0; i < lines.size() && !written; ++i) {
        QString name, k;
        if (IsSectionLine(lines[i], &name)) {
            // Only the first section with the name is edited; the search stops at the header after
            // it.
            if (sectionLine >= 0) break;  // end of our section
            if (Same(name, section)) sectionLine = i, insertAt = i + 1;
        } else if (sectionLine >= 0) {
            if (IsKeyLine(lines[i], &k, nullptr) && Same(k, key)) {
                lines[i] = entry;
                written = true;
            } else if (!lines[i].trimmed().isEmpty()) {
                // New keys go after the section's last non-blank line, before any blank separator.
                insertAt = i + 1;
            }
        }
    }
    if (!written) {
        if (sectionLine < 0) {
            // A blank line separates the new section from the text above.
            if (!lines.isEmpty()) lines.append(QString());
            lines.append(u'[' + section + u']');
            lines.append(entry);
        } else {
            lines.insert(insertAt, entry);
        }
    }

    // Write through a temporary file so a crash never leaves half a settings file.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // Written with CRLF line ends and a final CRLF, whatever the file used before.
    out.write(lines.join(QStringLiteral("\r\n")).toUtf8());
    out.write("\r\n");
    return out.commit();
}

}  // namespace qlt
