/*
 * Turns a received mail, held one character per byte, into the text the rest of intake reads, and
 * says whether it was taken the classic way. A mail of 7-bit text whose headers use only
 * "=?ISO-2022-JP?B?" words and whose body is plain ISO-2022-JP or US-ASCII with a plain transfer
 * encoding is passed through untouched. Any other mail is parsed with GMime. Its headers are
 * decoded to Unicode, except Message-ID and Date, and one body is chosen and appended. A mail
 * GMime cannot build is passed through as classic. HTML bodies are flattened through a libxml2
 * tree walk, and format=flowed bodies are unflowed.
 */
#include "mimemail.h"

#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>

#include <QList>
#include <QStringList>
#include <memory>
#include <mutex>

#include "mailtext.h"
#include "textsearch_p.h"

namespace qlt::mail {

namespace {

// Beyond these a message is hostile, not a form mail: what lies deeper or
// further is not looked at.
constexpr int kMaxDepth = 32;
// Counts every entry popped in ChosenBody, multiparts and null entries included, so at most this
// many are looked at.
constexpr int kMaxParts = 1000;

// Compared case-insensitively, so "=?iso-2022-jp?b?" counts as classic too.
constexpr QLatin1String kClassicWord("=?ISO-2022-JP?B?");

// Deleter for GPtr: drops one GObject reference when the owner leaves scope, and skips null.
template <typename T>
struct GUnref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

// Runs g_mime_init once per process, whichever thread calls first; DecodedText calls this before
// making any GMime object.
void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// The colon must follow the name directly: "content-type: x" matches "CONTENT-TYPE", but
// "Content-Type : x" and a bare "Content-Type" do not.
bool IsHeaderName(QStringView line, QLatin1String upperName) {
    return line.size() > upperName.size() && line[upperName.size()] == u':' &&
           line.first(upperName.size()).compare(upperName, Qt::CaseInsensitive) == 0;
}

// The unfolded header lines of a message given one character per byte.
QStringList HeaderLines(QStringView received) {
    QStringList lines;
    qsizetype p = 0;
    const qsizetype n = received.size();
    while (p < n) {
        const qsizetype e = detail::IndexOf(received, u"\r\n", p);
        const QStringView line = received.mid(p, (e < 0 ? n : e) - p);
        // An empty line ends the header. A text without CR LF gives its whole rest as one line.
        if (line.isEmpty()) break;
        // A line starting with a blank is joined to the previous one with its CR LF dropped. A
        // blank-led first line starts a line of its own.
        if ((line[0] == u' ' || line[0] == u'\t') && !lines.isEmpty())
            lines.last() += line;
        else
            lines.append(line.toString());
        if (e < 0) break;
        p = e + 2;
    }
    return lines;
}

// Every encoded-word of the header is of the one form classic mail uses.
bool OnlyClassicWords(QStringView header) {
    for (qsizetype p = header.indexOf(u"=?"); p >= 0; p = header.indexOf(u"=?", p + 2)) {
        if (!header.mid(p).startsWith(kClassicWord, Qt::CaseInsensitive)) {
            // "=?" followed by no charset and "?" is no word at all.
            const qsizetype q = header.indexOf(u'?', p + 2);
            // Fails only for text shaped like a word of another charset or encoding. For
            // "=?UTF-8?Q?", q is the "?" after the charset, and q + 2 is the "?" after "Q".
            if (q > p + 2 && q + 2 < header.size() && header[q + 2] == u'?') return false;
        }
    }
    return true;
}

// Finds name after the start, a ';' or a blank, with '=' right after it. The value runs to the
// next ';', is trimmed, and loses one pair of enclosing quotes: "text/plain;
// charset=\"ISO-2022-JP\"" gives ISO-2022-JP. An absent parameter gives a null string, so callers
// treat absent and empty alike.
QString ParameterValue(QStringView header, QLatin1String name) {
    qsizetype at = header.indexOf(name, 0, Qt::CaseInsensitive);
    while (at >= 0) {
        const qsizetype eq = at + name.size();
        const bool boundary = at == 0 || header[at - 1] == u';' || header[at - 1].isSpace();
        if (boundary && eq < header.size() && header[eq] == u'=') {
            QStringView value = header.mid(eq + 1);
            const qsizetype semicolon = value.indexOf(u';');
            if (semicolon >= 0) value = value.first(semicolon);
            value = value.trimmed();
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                value = value.mid(1, value.size() - 2);
            return value.toString();
        }
        at = header.indexOf(name, at + 1, Qt::CaseInsensitive);
    }
    return {};
}

// Null when the part has no content or writing fails. The bytes are copied out before the stream
// is released.
QByteArray ContentBytes(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    // Writes the content with its transfer encoding undone.
    if (g_mime_data_wrapper_write_to_stream(content, stream.get()) < 0) return {};
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len))
                 : QByteArray();
}

QString PartText(GMimeObject* object, bool html) {
    const QByteArray bytes = ContentBytes(GMIME_PART(object));
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    // A missing charset passes an empty label, leaving DecodeCharset to judge the bytes.
    QString text = DecodeCharset(bytes, charset ? QByteArrayView(charset) : QByteArrayView());
    if (html) return HtmlToText(text);
    const char* format = g_mime_object_get_content_type_parameter(object, "format");
    if (format && g_ascii_strcasecmp(format, "flowed") == 0) {
        const char* delsp = g_mime_object_get_content_type_parameter(object, "delsp");
        text = UnflowText(text, delsp && g_ascii_strcasecmp(delsp, "yes") == 0);
    }
    return text;
}

// The first text/plain part that is no attachment, else the first HTML part.
QString ChosenBody(GMimeObject* root) {
    struct Visit {
        GMimeObject* object;
        int depth;
    };
    // Depth-first with an explicit stack. Children are pushed last to first, so part 0 is popped
    // first and parts are met in document order.
    QList<Visit> stack{{root, 0}};
    GMimeObject* html = nullptr;
    for (int visited = 0; !stack.isEmpty() && visited < kMaxParts; ++visited) {
        const Visit v = stack.takeLast();
        if (!v.object) continue;
        if (GMIME_IS_MULTIPART(v.object)) {
            // A multipart this deep is skipped with all it holds.
            if (v.depth >= kMaxDepth) continue;
            GMimeMultipart* multipart = GMIME_MULTIPART(v.object);
            for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
                stack.append({g_mime_multipart_get_part(multipart, i), v.depth + 1});
            continue;
        }
        if (!GMIME_IS_PART(v.object)) continue;  // an attached message is not the form
        GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(v.object);
        if (disposition && g_mime_content_disposition_is_attachment(disposition)) continue;
        GMimeContentType* type = g_mime_object_get_content_type(v.object);
        // A part with no content type is taken as plain text.
        if (!type || g_mime_content_type_is_type(type, "text", "plain"))
            return PartText(v.object, false);
        if (!html && g_mime_content_type_is_type(type, "text", "html")) html = v.object;
    }
    return html ? PartText(html, true) : QString();
}

bool IsIdHeader(const char* name) {
    return g_ascii_strcasecmp(name, "Message-ID") == 0 || g_ascii_strcasecmp(name, "Date") == 0;
}

QString DecodedText(const QString& received) {
    InitGMime();
    // Every character is below 256, so this gives back the bytes as received.
    const QByteArray bytes = received.toLatin1();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), bytes.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    // The null string tells ParseMail to fall back to the classic reading.
    if (!message) return {};

    QString text;
    text.reserve(received.size());
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message.get()));
    const int count = headers ? g_mime_header_list_get_count(headers) : 0;
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
        const char* name = g_mime_header_get_name(header);
        const char* raw = g_mime_header_get_raw_value(header);
        if (!name || !raw) continue;
        char* unfolded = g_mime_utils_header_unfold(raw);
        const QByteArrayView value(unfolded);
        // The ID is stored as sent, so that the same mail is known again.
        QString decoded = IsIdHeader(name) ? QString::fromLatin1(value) : DecodeHeaderText(value);
        g_free(unfolded);
        // Decoded words may hold line breaks. Each header must stay one CR LF-terminated line.
        decoded.replace(u'\r', u' ').replace(u'\n', u' ');
        text += QString::fromLatin1(name) + QStringLiteral(": ") + decoded + QStringLiteral("\r\n");
    }
    text += QStringLiteral("\r\n");
    // The root part may be null; ChosenBody skips a null entry and yields an empty body.
    QString body = ChosenBody(g_mime_message_get_mime_part(message.get()));
    // The rules' end strings count on every line, the last too, ending in CR LF.
    if (!body.isEmpty() && !body.endsWith(u'\n')) body += QStringLiteral("\r\n");
    text += body;
    return text;
}

// Appends the text of an HTML tree to out, without recursion: nesting depth
// is the sender's to choose.
void AppendHtmlText(xmlNode* root, QString& out) {
    // These elements are never entered, so script, style and head text never shows.
    static const QList<QByteArrayView> kSkipped{"script", "style",    "head",
                                                "title",  "noscript", "template"};
    static const QList<QByteArrayView> kBlocks{
        "p",          "div", "tr",    "li",      "h1",      "h2",     "h3",     "h4",
        "h5",         "h6",  "table", "ul",      "ol",      "dl",     "dt",     "dd",
        "blockquote", "pre", "hr",    "section", "article", "header", "footer", "form",
        "address",    "td",  "th",    "tbody",   "thead",   "tfoot",  "caption"};
    const auto isIn = [](const xmlNode* node, const QList<QByteArrayView>& names) {
        const QByteArrayView name(reinterpret_cast<const char*>(node->name));
        for (QByteArrayView n : names)
            if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
        return false;
    };
    // Puts at most one newline between blocks, and none at the very start.
    const auto lineBreak = [&out] {
        if (!out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
    };
    // Returns whether the node's children are to be read.
    const auto enter = [&](xmlNode* node) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            const QString piece = QString::fromUtf8(reinterpret_cast<const char*>(node->content));
            for (QChar c : piece) {
                // HTML folds ASCII blanks only; the full-width space is text.
                const bool blank =
                    c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
                // Each run of ASCII blanks becomes one space, with none at the start or right
                // after a newline.
                if (!blank)
                    out += c;
                else if (!out.isEmpty() && !out.endsWith(u' ') && !out.endsWith(u'\n'))
                    out += u' ';
            }
            return false;
        }
        if (node->type != XML_ELEMENT_NODE) return false;
        // Every br adds a newline, so two in a row leave an empty line.
        if (xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>("br")) == 0) {
            out += u'\n';
            return false;
        }
        if (isIn(node, kSkipped)) return false;
        if (isIn(node, kBlocks)) lineBreak();
        return true;
    };
    const auto leave = [&](xmlNode* node) {
        if (node->type == XML_ELEMENT_NODE && isIn(node, kBlocks)) lineBreak();
    };
    // Goes down when enter allows and there are children. Otherwise it leaves the node and moves
    // to its next sibling, or climbs to the parent, leaving each node on the way. It stops on
    // getting back to root, whose siblings are never read.
    xmlNode* node = root;
    for (;;) {
        if (enter(node) && node->children) {
            node = node->children;
            continue;
        }
        for (;;) {
            leave(node);
            if (node == root) return;
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
    }
}

}  // namespace

bool IsClassicMail(QStringView received) {
    // Any character at or above 0x80 means 8-bit text, which needs the parser.
    for (QChar c : received)
        if (c.unicode() >= 0x80) return false;
    const QStringList headers = HeaderLines(received);
    for (const QString& line : headers) {
        if (!OnlyClassicWords(line)) return false;
        if (IsHeaderName(line, QLatin1String("CONTENT-TYPE"))) {
            // 13 skips "Content-Type:"; the value may be empty or start with ';' when the type is
            // left out.
            const QStringView value = QStringView(line).mid(13).trimmed();
            const bool plain = value.isEmpty() ||
                               value.startsWith(u"text/plain", Qt::CaseInsensitive) ||
                               value.startsWith(u';');
            const QString charset = ParameterValue(value, QLatin1String("charset")).toLower();
            if (!plain ||
                !(charset.isEmpty() || charset == u"iso-2022-jp" || charset == u"us-ascii"))
                return false;
            // Any format parameter, flowed for one, sends the mail through the parser, so
            // UnflowText gets applied.
            if (!ParameterValue(value, QLatin1String("format")).isEmpty()) return false;
        } else if (IsHeaderName(line, QLatin1String("CONTENT-TRANSFER-ENCODING"))) {
            // 26 skips "Content-Transfer-Encoding:"; base64 or quoted-printable makes the mail
            // non-classic.
            const QString encoding = QStringView(line).mid(26).trimmed().toString().toLower();
            if (!encoding.isEmpty() && encoding != u"7bit" && encoding != u"8bit" &&
                encoding != u"binary")
                return false;
        }
    }
    return true;
}

ParsedMail ParseMail(const QString& received) {
    if (IsClassicMail(received)) return {received, true};
    QString text = DecodedText(received);
    // What the parser cannot read is read the classic way, never dropped.
    if (text.isNull()) return {received, true};
    return {text, false};
}

QString HtmlToText(const QString& html) {
    const QByteArray utf8 = html.toUtf8();
    // The input is handed over as UTF-8, so any charset the HTML declares is ignored. No errors
    // are reported, and nothing is fetched from the network.
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                        HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC;
    htmlDocPtr doc = htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8", options);
    if (!doc) return {};
    QString flat;
    if (xmlNode* root = xmlDocGetRootElement(doc)) AppendHtmlText(root, flat);
    xmlFreeDoc(doc);
    flat.replace(QChar(0x00A0), u' ');
    // Lines trimmed, runs of empty lines cut to one.
    QString out;
    // Starting as true drops leading empty lines. Each later run of empty lines yields one CR LF.
    bool blank = true;
    for (QStringView line : QStringView(flat).split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty()) {
            if (!blank) out += QStringLiteral("\r\n");
            blank = true;
            continue;
        }
        out += line;
        out += QStringLiteral("\r\n");
        blank = false;
    }
    while (out.endsWith(QStringLiteral("\r\n\r\n"))) out.chop(2);
    return out;
}

// A line ending in a space is soft and runs on into the next. With deleteSpace that space goes, so
// "Hello \r\nworld\r\n" gives "Hello world\r\n", or "Helloworld\r\n". The "-- " signature line and
// the last line are never soft.
QString UnflowText(const QString& text, bool deleteSpace) {
    QList<QStringView> lines = QStringView(text).split(u'\n');
    const bool endsWithBreak = text.endsWith(u'\n');
    if (endsWithBreak) lines.removeLast();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringView line = lines[i];
        if (line.endsWith(u'\r')) line.chop(1);
        const bool signature = line == u"-- ";
        // Unstuffing comes after the signature test and before the soft test, so " -- " is a soft
        // line, not a signature.
        if (line.startsWith(u' ')) line = line.mid(1);  // space-stuffed
        const bool soft = !signature && line.endsWith(u' ') && i + 1 < lines.size();
        if (soft && deleteSpace) line.chop(1);
        out += line;
        // A hard break is written as CR LF, except after the last line of a text that did not end
        // in LF.
        if (!soft && (i + 1 < lines.size() || endsWithBreak)) out += QStringLiteral("\r\n");
    }
    return out;
}

}  // namespace qlt::mail
