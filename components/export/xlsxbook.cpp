#include "xlsxbook.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace qlt::xlsx {

namespace {

constexpr int kMaxRow = 1048576;
constexpr int kMaxColumn = 16384;
// What a cell can hold; longer texts make the file unreadable to the spreadsheet.
constexpr int kMaxCellText = 32767;

const char* const kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
const char* const kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
const char* const kStylesType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
const char* const kWorksheetContent =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
const char* const kStylesContent =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

const char* const kNewContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";
const char* const kNewRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";
const char* const kNewWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView activeTab="0"/></bookViews>)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";
const char* const kNewWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";
const char* const kNewSheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheetViews><sheetView workbookViewId="0"/></sheetViews>)"
    R"(<sheetFormatPr defaultRowHeight="13.5"/><sheetData/></worksheet>)";
const char* const kNewStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><name val="ＭＳ Ｐゴシック"/><family val="3"/><charset val="128"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// Children of a worksheet and of a style sheet must come in this order.
const std::vector<std::string> kWorksheetOrder = {"sheetPr",       "dimension", "sheetViews",
                                                  "sheetFormatPr", "cols",      "sheetData"};
const std::vector<std::string> kStylesOrder = {"numFmts",      "fonts",   "fills",      "borders",
                                               "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                               "tableStyles",  "colors",  "extLst"};
const std::vector<std::string> kWorkbookOrder = {"fileVersion",        "fileSharing", "workbookPr",
                                                 "workbookProtection", "bookViews",   "sheets"};

std::string Local(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

std::string PrefixOf(const pugi::xml_node& root) {
    const std::string name = root.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
}

pugi::xml_node Child(const pugi::xml_node& parent, const std::string& local) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && Local(n.name()) == local) return n;
    return {};
}

std::vector<pugi::xml_node> Children(const pugi::xml_node& parent, const std::string& local) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && Local(n.name()) == local) out.push_back(n);
    return out;
}

// The child named local, created at its place in order when missing.
pugi::xml_node ChildInOrder(pugi::xml_node parent, const std::string& local,
                            const std::vector<std::string>& order) {
    if (pugi::xml_node n = Child(parent, local)) return n;
    const std::string name = PrefixOf(parent) + local;
    const auto mine = std::find(order.begin(), order.end(), local) - order.begin();
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const auto at = std::find(order.begin(), order.end(), Local(n.name())) - order.begin();
        // Anything not in the list belongs after everything in it.
        if (at > mine) return parent.insert_child_before(name.c_str(), n);
    }
    return parent.append_child(name.c_str());
}

// An attribute in the relationships namespace ("r:id"), whatever its prefix.
pugi::xml_attribute RelId(const pugi::xml_node& n) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const std::string name = a.name();
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ":id") == 0) return a;
    }
    return {};
}

std::string Serialized(const pugi::xml_node& n) {
    std::ostringstream s;
    n.print(s, "", pugi::format_raw);
    return s.str();
}

QByteArray DocumentBytes(const pugi::xml_document& doc) {
    std::ostringstream s;
    doc.save(s, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string out = s.str();
    return QByteArray(out.data(), qsizetype(out.size()));
}

std::string Utf8(const QString& s) { return s.toStdString(); }
QString FromUtf8(const char* s) { return QString::fromUtf8(s); }

// Part names are kept without the leading "/".
std::string ResolveTarget(const std::string& sourcePart, const std::string& target) {
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        const auto slash = sourcePart.rfind('/');
        path =
            (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + target;
    }
    return QDir::cleanPath(QString::fromStdString(path)).toStdString();
}

std::string RelsPathFor(const std::string& part) {
    const auto slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int ColumnNumber(const std::string& ref, int* row) {
    int col = 0;
    size_t i = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])))
        col = col * 26 + (std::toupper(static_cast<unsigned char>(ref[i++])) - 'A' + 1);
    if (row) *row = std::atoi(ref.c_str() + i);
    return col;
}

bool IsHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool IsEscapeAt(const QString& s, qsizetype i) {
    if (i + 7 > s.size() || s.at(i) != u'_' || s.at(i + 1) != u'x' || s.at(i + 6) != u'_')
        return false;
    for (int k = 2; k < 6; ++k)
        if (!IsHex(s.at(i + k))) return false;
    return true;
}

// Characters that XML cannot carry (and CR, which readers turn into LF) are
// written as "_xHHHH_", as the spreadsheet does; a literal "_xHHHH_" gets its
// underscore escaped.
QString EscapeCellText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF) {
            out += QStringLiteral("_x%1_").arg(u, 4, 16, QChar(u'0')).toUpper().replace(u'X', u'x');
        } else if (IsEscapeAt(text, i)) {
            out += QStringLiteral("_x005F_");
        } else {
            out += c;
        }
    }
    return out;
}

QString UnescapeCellText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (IsEscapeAt(text, i)) {
            out += QChar(char16_t(text.mid(i + 2, 4).toUShort(nullptr, 16)));
            i += 6;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

// Text of a string item (<is> or <si>): plain text or rich-text runs,
// without the phonetic guide.
QString StringItemText(const pugi::xml_node& item) {
    QString out;
    for (pugi::xml_node n = item.first_child(); n; n = n.next_sibling()) {
        const std::string name = Local(n.name());
        if (name == "t")
            out += FromUtf8(n.text().get());
        else if (name == "r")
            out += FromUtf8(Child(n, "t").text().get());
    }
    return UnescapeCellText(out);
}

// East Asian characters take two columns.
bool IsWide(ushort u) {
    return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
           (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
           (u >= 0xFFE0 && u <= 0xFFE6);
}

// Display width of a text line.
int DisplayWidth(const QString& line) {
    int w = 0;
    for (const QChar c : line) w += IsWide(c.unicode()) ? 2 : 1;
    return w;
}

struct XmlPart {
    pugi::xml_document doc;
    bool dirty = false;
};

struct SheetRef {
    std::string name;
    std::string path;  // part name, "" when the relationship is missing
    bool worksheet = false;
    bool hidden = false;
    pugi::xml_node node;  // <sheet> in the workbook part
};

// Row index of one worksheet, built on first use.
struct SheetRows {
    pugi::xml_node sheetData;
    std::map<int, pugi::xml_node> rows;
};

// A worksheet part as the text around its rows and the rows in a file.
struct StreamedPart {
    std::string head, tail;
    std::unique_ptr<QTemporaryFile> rows;
    zip_uint64_t rowBytes = 0;
    // Read position while the package is written.
    zip_uint64_t at = 0;
    zip_error_t error{};
};

struct RowStream {
    int sheet = 0;
    std::string path;
    bool autoFormat = false;
    int headXf = 0, bodyXf = 0;
    int row = 0;
    std::vector<std::string> letters;
    std::vector<int> widths;
    std::string buffer;
    std::unique_ptr<QTemporaryFile> file;
    zip_uint64_t written = 0;
};

bool IsUtf8HexEscapeAt(const char* p, size_t i, size_t n) {
    if (i + 7 > n || p[i] != '_' || p[i + 1] != 'x' || p[i + 6] != '_') return false;
    for (size_t k = 2; k < 6; ++k)
        if (!std::isxdigit(static_cast<unsigned char>(p[i + k]))) return false;
    return true;
}

// What EscapeCellText and the XML text escaping give, straight from UTF-8.
void AppendCellXml(std::string& out, const QByteArray& utf8) {
    static const char hex[] = "0123456789ABCDEF";
    const char* p = utf8.constData();
    const size_t n = size_t(utf8.size());
    size_t plain = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(p[i]);
        const char* rep = nullptr;
        char code[8];
        size_t skip = 0;
        if (ch == '<') {
            rep = "&lt;";
        } else if (ch == '>') {
            rep = "&gt;";
        } else if (ch == '&') {
            rep = "&amp;";
        } else if (ch < 0x20 && ch != '\t' && ch != '\n') {
            std::memcpy(code, "_x00", 4);
            code[4] = hex[ch >> 4];
            code[5] = hex[ch & 15];
            code[6] = '_';
            code[7] = 0;
            rep = code;
        } else if (ch == '_' && IsUtf8HexEscapeAt(p, i, n)) {
            rep = "_x005F_";
        } else if (ch == 0xEF && i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(p[i + 2]) & 0xFE) == 0xBE) {
            rep = static_cast<unsigned char>(p[i + 2]) == 0xBE ? "_xFFFE_" : "_xFFFF_";
            skip = 2;
        } else {
            continue;
        }
        out.append(p + plain, i - plain);
        out.append(rep);
        i += skip;
        plain = i + 1;
    }
    out.append(p + plain, n - plain);
}

std::string ColumnLetters(int column) {
    std::string letters;
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), char('A' + (c - 1) % 26));
    return letters;
}

// Reads head, the rows file and tail as one part while the package is written.
zip_int64_t StreamedSource(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* part = static_cast<StreamedPart*>(state);
    const zip_uint64_t total = part->head.size() + part->rowBytes + part->tail.size();
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            part->at = 0;
            return part->rows->seek(0) ? 0 : (zip_error_set(&part->error, ZIP_ER_SEEK, EIO), -1);
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<char*>(data);
            zip_uint64_t done = 0;
            while (done < len && part->at < total) {
                const zip_uint64_t want = len - done;
                zip_uint64_t got = 0;
                if (part->at < part->head.size()) {
                    got = std::min(want, zip_uint64_t(part->head.size()) - part->at);
                    std::memcpy(out + done, part->head.data() + part->at, got);
                } else if (part->at < part->head.size() + part->rowBytes) {
                    const zip_uint64_t left = part->head.size() + part->rowBytes - part->at;
                    const qint64 r = part->rows->read(out + done, qint64(std::min(want, left)));
                    if (r <= 0) {
                        zip_error_set(&part->error, ZIP_ER_READ, EIO);
                        return -1;
                    }
                    got = zip_uint64_t(r);
                } else {
                    const zip_uint64_t off = part->at - part->head.size() - part->rowBytes;
                    got = std::min(want, zip_uint64_t(part->tail.size()) - off);
                    std::memcpy(out + done, part->tail.data() + off, got);
                }
                done += got;
                part->at += got;
            }
            return zip_int64_t(done);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->valid |= ZIP_STAT_SIZE;
            st->size = total;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&part->error, data, len);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&part->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

QString CellReference(int row, int column) {
    QString letters;
    for (int c = column; c > 0; c = (c - 1) / 26) letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row);
}

struct Workbook::Impl {
    std::vector<std::string> order;  // part names as found in the package
    std::map<std::string, QByteArray> data;
    std::map<std::string, std::unique_ptr<XmlPart>> xml;
    std::string workbookPath;
    std::vector<SheetRef> sheets;
    std::map<std::string, SheetRows> rowIndex;
    bool formulaReplaced = false;
    std::unique_ptr<RowStream> stream;
    // Worksheets written by streaming, by part name.
    std::map<std::string, std::unique_ptr<StreamedPart>> streamed;

    void clear() {
        stream.reset();
        streamed.clear();
        order.clear();
        data.clear();
        xml.clear();
        workbookPath.clear();
        sheets.clear();
        rowIndex.clear();
        formulaReplaced = false;
    }

    void putPart(const std::string& name, const QByteArray& bytes) {
        if (!data.count(name)) order.push_back(name);
        data[name] = bytes;
        xml.erase(name);
    }

    XmlPart* part(const std::string& name, QString* error) {
        auto it = xml.find(name);
        if (it != xml.end()) return it->second.get();
        auto d = data.find(name);
        if (d == data.end()) {
            if (error)
                *error =
                    QStringLiteral("ブックの部品「%1」がありません。").arg(FromUtf8(name.c_str()));
            return nullptr;
        }
        auto p = std::make_unique<XmlPart>();
        const pugi::xml_parse_result r = p->doc.load_buffer(
            d->second.constData(), size_t(d->second.size()),
            pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata);
        if (!r) {
            if (error)
                *error = QStringLiteral("ブックの部品「%1」が読めません：%2")
                             .arg(FromUtf8(name.c_str()), FromUtf8(r.description()));
            return nullptr;
        }
        return (xml[name] = std::move(p)).get();
    }

    pugi::xml_node root(const std::string& name, QString* error) {
        XmlPart* p = part(name, error);
        return p ? p->doc.document_element() : pugi::xml_node();
    }

    void markDirty(const std::string& name) {
        if (auto it = xml.find(name); it != xml.end()) it->second->dirty = true;
    }

    // Relationships of a part: (id, type, target part) in file order.
    struct Rel {
        std::string id, type, target;
        bool external = false;
    };
    std::vector<Rel> rels(const std::string& source) {
        std::vector<Rel> out;
        const std::string path = RelsPathFor(source);
        if (!data.count(path)) return out;
        pugi::xml_node r = root(path, nullptr);
        for (pugi::xml_node n : Children(r, "Relationship")) {
            Rel rel;
            rel.id = n.attribute("Id").value();
            rel.type = n.attribute("Type").value();
            rel.external = std::string(n.attribute("TargetMode").value()) == "External";
            rel.target = rel.external ? n.attribute("Target").value()
                                      : ResolveTarget(source, n.attribute("Target").value());
            out.push_back(rel);
        }
        return out;
    }

    // Adds a relationship from source to target; returns its id.
    std::string addRel(const std::string& source, const std::string& type,
                       const std::string& target) {
        const std::string path = RelsPathFor(source);
        if (!data.count(path))
            putPart(path, QByteArray(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                     R"(<Relationships xmlns=")") +
                              kPackageRelNs + "\"/>");
        pugi::xml_node r = root(path, nullptr);
        int next = 1;
        for (pugi::xml_node n : Children(r, "Relationship")) {
            const std::string id = n.attribute("Id").value();
            if (id.rfind("rId", 0) == 0) next = std::max(next, std::atoi(id.c_str() + 3) + 1);
        }
        std::string id = "rId" + std::to_string(next);
        pugi::xml_node n = r.append_child((PrefixOf(r) + "Relationship").c_str());
        n.append_attribute("Id") = id.c_str();
        n.append_attribute("Type") = type.c_str();
        // Relative to the source's folder.
        const QString from = QFileInfo(QString::fromStdString("/" + source)).path();
        const QString rel = QDir(from).relativeFilePath(QString::fromStdString("/" + target));
        n.append_attribute("Target") = rel.toStdString().c_str();
        markDirty(path);
        return id;
    }

    void addOverride(const std::string& partName, const char* contentType) {
        pugi::xml_node types = root("[Content_Types].xml", nullptr);
        pugi::xml_node o = types.append_child((PrefixOf(types) + "Override").c_str());
        o.append_attribute("PartName") = ("/" + partName).c_str();
        o.append_attribute("ContentType") = contentType;
        markDirty("[Content_Types].xml");
    }

    bool readSheets(QString* error) {
        sheets.clear();
        pugi::xml_node wb = root(workbookPath, error);
        if (!wb) return false;
        if (Local(wb.name()) != "workbook") {
            if (error) *error = QStringLiteral("ブックの構成が正しくありません。");
            return false;
        }
        std::map<std::string, Rel> byId;
        for (const Rel& r : rels(workbookPath)) byId[r.id] = r;
        for (pugi::xml_node s : Children(Child(wb, "sheets"), "sheet")) {
            SheetRef ref;
            ref.node = s;
            ref.name = s.attribute("name").value();
            const std::string state = s.attribute("state").value();
            ref.hidden = !state.empty() && state != "visible";
            auto it = byId.find(RelId(s).value());
            if (it != byId.end() && !it->second.external) {
                ref.path = it->second.target;
                ref.worksheet = EndsWith(it->second.type, "/worksheet") && data.count(ref.path);
            }
            sheets.push_back(ref);
        }
        return true;
    }

    SheetRows* sheetRows(int sheet, QString* error) {
        if (sheet < 1 || sheet > int(sheets.size())) {
            if (error) *error = QStringLiteral("シート%1はありません。").arg(sheet);
            return nullptr;
        }
        const SheetRef& ref = sheets[size_t(sheet - 1)];
        if (!ref.worksheet) {
            if (error)
                *error = QStringLiteral("シート「%1」はワークシートではないため書き込めません。")
                             .arg(FromUtf8(ref.name.c_str()));
            return nullptr;
        }
        auto it = rowIndex.find(ref.path);
        if (it != rowIndex.end()) return &it->second;
        pugi::xml_node ws = root(ref.path, error);
        if (!ws) return nullptr;
        // A table's header row must match its column names; changing cells
        // under it behind its back leaves a workbook that needs repair.
        for (pugi::xml_node parts : Children(ws, "tableParts")) {
            if (parts.first_child()) {
                if (error)
                    *error = QStringLiteral(
                                 "シート「%"
                                 "1」にはテーブルがあるため書き込めません。別のシートを指定してくだ"
                                 "さい。")
                                 .arg(FromUtf8(ref.name.c_str()));
                return nullptr;
            }
        }
        SheetRows& rows = rowIndex[ref.path];
        rows.sheetData = ChildInOrder(ws, "sheetData", kWorksheetOrder);
        // Rows and cells may leave their position implied; give every one
        // its reference so that they can be found and kept in order.
        int r = 0;
        for (pugi::xml_node row : Children(rows.sheetData, "row")) {
            const int given = row.attribute("r").as_int();
            r = given > 0 ? given : r + 1;
            if (given <= 0) row.append_attribute("r") = r;
            int c = 0;
            for (pugi::xml_node cell : Children(row, "c")) {
                const int col = ColumnNumber(cell.attribute("r").value(), nullptr);
                c = col > 0 ? col : c + 1;
                if (col <= 0) {
                    cell.remove_attribute("r");
                    cell.append_attribute("r") = Utf8(CellReference(r, c)).c_str();
                }
            }
            rows.rows[r] = row;
        }
        return &rows;
    }

    pugi::xml_node row(SheetRows& s, int r, bool create) {
        auto it = s.rows.lower_bound(r);
        if (it != s.rows.end() && it->first == r) return it->second;
        if (!create) return {};
        const std::string name = PrefixOf(s.sheetData) + "row";
        pugi::xml_node n = it == s.rows.end()
                               ? s.sheetData.append_child(name.c_str())
                               : s.sheetData.insert_child_before(name.c_str(), it->second);
        n.append_attribute("r") = r;
        s.rows[r] = n;
        return n;
    }

    pugi::xml_node cell(pugi::xml_node row, int r, int c, bool create) {
        pugi::xml_node after;
        for (pugi::xml_node n : Children(row, "c")) {
            const int col = ColumnNumber(n.attribute("r").value(), nullptr);
            if (col == c) return n;
            if (col > c) {
                after = n;
                break;
            }
        }
        if (!create) return {};
        // A span hint that no longer covers the row's cells is worse than none.
        row.remove_attribute("spans");
        const std::string name = PrefixOf(row) + "c";
        pugi::xml_node n =
            after ? row.insert_child_before(name.c_str(), after) : row.append_child(name.c_str());
        n.append_attribute("r") = Utf8(CellReference(r, c)).c_str();
        return n;
    }

    std::string stylesPath() {
        for (const Rel& r : rels(workbookPath))
            if (EndsWith(r.type, "/styles") && !r.external && data.count(r.target)) return r.target;
        const auto slash = workbookPath.rfind('/');
        std::string path =
            (slash == std::string::npos ? std::string() : workbookPath.substr(0, slash + 1)) +
            "styles.xml";
        putPart(path, kNewStyles);
        addRel(workbookPath, kStylesType, path);
        addOverride(path, kStylesContent);
        return path;
    }

    // Index of an entry equal to candidate in the list element, appended when missing.
    static int FindOrAppend(pugi::xml_node list, const pugi::xml_node& candidate) {
        const std::string want = Serialized(candidate);
        const std::vector<pugi::xml_node> items = Children(list, Local(candidate.name()));
        for (size_t i = 0; i < items.size(); ++i)
            if (Serialized(items[i]) == want) return int(i);
        list.append_copy(candidate);
        list.remove_attribute("count");
        list.append_attribute("count") = int(items.size() + 1);
        return int(items.size());
    }

    // Style entries of the bold bordered heading and the bordered body.
    bool formatStyles(int* headXf, int* bodyXf, QString* error);
    static void SetWidths(pugi::xml_node ws, const std::vector<int>& widths);
};

bool Workbook::Impl::formatStyles(int* headXfOut, int* bodyXfOut, QString* error) {
    const std::string sp = stylesPath();
    pugi::xml_node st = root(sp, error);
    if (!st) return false;
    const std::string p = PrefixOf(st);
    auto el = [&p](pugi::xml_node parent, const char* name) {
        return parent.append_child((p + name).c_str());
    };

    pugi::xml_document scratch;
    pugi::xml_node fonts = ChildInOrder(st, "fonts", kStylesOrder);
    pugi::xml_node bold;
    if (pugi::xml_node base = Child(fonts, "font")) {
        bold = scratch.append_copy(base);
        if (!Child(bold, "b")) bold.prepend_child((p + "b").c_str());
    } else {
        bold = el(scratch, "font");
        el(bold, "b");
        el(bold, "sz").append_attribute("val") = 11;
        FindOrAppend(fonts, el(scratch, "font"));  // font 0 stays the plain one
    }
    const int boldFont = FindOrAppend(fonts, bold);

    pugi::xml_node borders = ChildInOrder(st, "borders", kStylesOrder);
    if (Children(borders, "border").empty()) {
        pugi::xml_node none = el(scratch, "border");
        for (const char* side : {"left", "right", "top", "bottom", "diagonal"}) el(none, side);
        FindOrAppend(borders, none);
    }
    pugi::xml_node thin = el(scratch, "border");
    for (const char* side : {"left", "right", "top", "bottom"}) {
        pugi::xml_node e = el(thin, side);
        e.append_attribute("style") = "thin";
        el(e, "color").append_attribute("indexed") = 64;
    }
    el(thin, "diagonal");
    const int thinBorder = FindOrAppend(borders, thin);

    const bool haveCellStyle = !Children(Child(st, "cellStyleXfs"), "xf").empty();
    pugi::xml_node xfs = ChildInOrder(st, "cellXfs", kStylesOrder);
    if (Children(xfs, "xf").empty()) {
        pugi::xml_node plain = el(scratch, "xf");
        for (const char* a : {"numFmtId", "fontId", "fillId", "borderId"})
            plain.append_attribute(a) = 0;
        FindOrAppend(xfs, plain);
    }
    auto makeXf = [&](int font, bool body) {
        pugi::xml_node xf = el(scratch, "xf");
        xf.append_attribute("numFmtId") = 0;
        xf.append_attribute("fontId") = font;
        xf.append_attribute("fillId") = 0;
        xf.append_attribute("borderId") = thinBorder;
        if (haveCellStyle) xf.append_attribute("xfId") = 0;
        if (font) xf.append_attribute("applyFont") = 1;
        xf.append_attribute("applyBorder") = 1;
        xf.append_attribute("applyAlignment") = 1;
        pugi::xml_node al = el(xf, "alignment");
        al.append_attribute("vertical") = "top";
        if (body) al.append_attribute("wrapText") = 1;
        return FindOrAppend(xfs, xf);
    };
    const int headXf = makeXf(boldFont, false);
    const int bodyXf = makeXf(0, true);
    markDirty(sp);
    *headXfOut = headXf;
    *bodyXfOut = bodyXf;
    return true;
}

// Column entries may cover ranges; spread them out, set the widths and
// merge equal neighbours again.
void Workbook::Impl::SetWidths(pugi::xml_node ws, const std::vector<int>& widths) {
    const int lastColumn = int(widths.size());
    const std::string p = PrefixOf(ws);
    auto el = [&p](pugi::xml_node parent, const char* name) {
        return parent.append_child((p + name).c_str());
    };
    pugi::xml_node cols = ChildInOrder(ws, "cols", kWorksheetOrder);
    std::map<int, std::vector<std::pair<std::string, std::string>>> byColumn;
    for (pugi::xml_node col : Children(cols, "col")) {
        std::vector<std::pair<std::string, std::string>> attrs;
        for (pugi::xml_attribute a = col.first_attribute(); a; a = a.next_attribute())
            if (std::string(a.name()) != "min" && std::string(a.name()) != "max")
                attrs.emplace_back(a.name(), a.value());
        const int lo = std::max(1, col.attribute("min").as_int());
        const int hi = std::min(kMaxColumn, col.attribute("max").as_int());
        for (int k = lo; k <= hi; ++k) byColumn[k] = attrs;
        cols.remove_child(col);
    }
    for (int c = 1; c <= lastColumn; ++c) {
        auto& attrs = byColumn[c];
        std::erase_if(attrs, [](const auto& a) {
            return a.first == "width" || a.first == "customWidth" || a.first == "bestFit";
        });
        const double w = std::clamp(widths[size_t(c - 1)] + 2, 6, 60) + 0.625;
        attrs.emplace_back("width", QString::number(w).toStdString());
        attrs.emplace_back("customWidth", "1");
    }
    for (auto it = byColumn.begin(); it != byColumn.end();) {
        auto end = std::next(it);
        int hi = it->first;
        while (end != byColumn.end() && end->first == hi + 1 && end->second == it->second) {
            hi = end->first;
            ++end;
        }
        pugi::xml_node col = el(cols, "col");
        col.append_attribute("min") = it->first;
        col.append_attribute("max") = hi;
        for (const auto& [k, v] : it->second) col.append_attribute(k.c_str()) = v.c_str();
        it = end;
    }
}

Workbook::Workbook() : d(std::make_unique<Impl>()) {}
Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

void Workbook::createNew() {
    d->clear();
    d->putPart("[Content_Types].xml", kNewContentTypes);
    d->putPart("_rels/.rels", kNewRootRels);
    d->putPart("xl/workbook.xml", kNewWorkbook);
    d->putPart("xl/_rels/workbook.xml.rels", kNewWorkbookRels);
    d->putPart("xl/styles.xml", kNewStyles);
    d->putPart("xl/worksheets/sheet1.xml", kNewSheet);
    d->workbookPath = "xl/workbook.xml";
    d->readSheets(nullptr);
}

bool Workbook::load(const QString& path, QString* error) {
    d->clear();
    const QString notBook =
        QStringLiteral("「%1」は Excel ブック (.xlsx) ではありません。").arg(path);
    if (!QFileInfo(path).isFile()) {
        if (error) *error = QStringLiteral("ファイル「%1」が見つかりません。").arg(path);
        return false;
    }
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za) {
        if (error) {
            if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS) {
                *error = notBook;
            } else {
                zip_error_t ze;
                zip_error_init_with_code(&ze, code);
                *error = QStringLiteral("「%1」を開けません：%2")
                             .arg(path, FromUtf8(zip_error_strerror(&ze)));
                zip_error_fini(&ze);
            }
        }
        return false;
    }
    bool ok = true;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; ok && i < n; ++i) {
        zip_stat_t st;
        zip_file_t* f = nullptr;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 ||
            !(f = zip_fopen_index(za, zip_uint64_t(i), 0))) {
            ok = false;
            if (error) *error = notBook + QStringLiteral("（%1）").arg(FromUtf8(zip_strerror(za)));
            break;
        }
        QByteArray bytes;
        bytes.resize(qsizetype(st.size));
        const zip_int64_t got = zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        if (got != zip_int64_t(st.size)) {
            ok = false;
            if (error) *error = notBook;
            break;
        }
        d->putPart(st.name, bytes);
    }
    zip_discard(za);
    if (!ok) return false;

    QString why;
    if (d->data.count("[Content_Types].xml")) {
        for (const Impl::Rel& r : d->rels(""))
            if (EndsWith(r.type, "/officeDocument") && !r.external) d->workbookPath = r.target;
    }
    if (d->workbookPath.empty() || !d->part("[Content_Types].xml", &why) || !d->readSheets(&why)) {
        if (error) *error = why.isEmpty() ? notBook : notBook + u'\n' + why;
        d->clear();
        return false;
    }
    return true;
}

int Workbook::sheetCount() const { return int(d->sheets.size()); }

QStringList Workbook::sheetNames() const {
    QStringList out;
    for (const SheetRef& s : d->sheets) out << FromUtf8(s.name.c_str());
    return out;
}

int Workbook::addSheet() {
    pugi::xml_node wb = d->root(d->workbookPath, nullptr);
    // Beside the existing worksheets, under a file name not yet taken.
    std::string folder = "xl/worksheets/";
    for (const SheetRef& s : d->sheets)
        if (s.worksheet) {
            folder = s.path.substr(0, s.path.rfind('/') + 1);
            break;
        }
    std::string path;
    for (int k = 1; path.empty() || d->data.count(path); ++k)
        path = folder + "sheet" + std::to_string(k) + ".xml";
    d->putPart(path, kNewSheet);
    const std::string id = d->addRel(d->workbookPath, kWorksheetType, path);
    d->addOverride(path, kWorksheetContent);

    QStringList taken;
    int sheetId = 0;
    for (const SheetRef& s : d->sheets) {
        taken << FromUtf8(s.name.c_str()).toCaseFolded();
        sheetId = std::max(sheetId, s.node.attribute("sheetId").as_int());
    }
    QString name;
    for (int k = int(d->sheets.size()) + 1; name.isEmpty() || taken.contains(name.toCaseFolded());
         ++k)
        name = QStringLiteral("Sheet%1").arg(k);

    pugi::xml_node list = ChildInOrder(wb, "sheets", kWorkbookOrder);
    pugi::xml_node s = list.append_child((PrefixOf(wb) + "sheet").c_str());
    s.append_attribute("name") = Utf8(name).c_str();
    s.append_attribute("sheetId") = sheetId + 1;
    // The relationships namespace may be bound to any prefix, or not yet at all.
    std::string prefix;
    for (pugi::xml_attribute a = wb.first_attribute(); a; a = a.next_attribute()) {
        const std::string an = a.name();
        if (an.rfind("xmlns:", 0) == 0 && std::string(a.value()) == kRelNs) prefix = an.substr(6);
    }
    if (prefix.empty()) {
        prefix = "r";
        wb.append_attribute("xmlns:r") = kRelNs;
    }
    s.append_attribute((prefix + ":id").c_str()) = id.c_str();
    d->markDirty(d->workbookPath);
    d->readSheets(nullptr);
    return sheetCount();
}

bool Workbook::setCell(int sheet, int row, int column, const QString& text, QString* error) {
    if (row < 1 || row > kMaxRow || column < 1 || column > kMaxColumn) {
        if (error)
            *error = QStringLiteral("セルの位置 (%1行, %2列) はシートの範囲を超えています。")
                         .arg(row)
                         .arg(column);
        return false;
    }
    SheetRows* s = d->sheetRows(sheet, error);
    if (!s) return false;
    const std::string path = d->sheets[size_t(sheet - 1)].path;
    pugi::xml_node r = d->row(*s, row, !text.isEmpty());
    pugi::xml_node c = r ? d->cell(r, row, column, !text.isEmpty()) : pugi::xml_node();
    if (!c) return true;
    // The cell holding a shared or array formula defines it for other
    // cells too; overwriting it would leave them pointing at nothing.
    for (pugi::xml_node f : Children(c, "f")) {
        const std::string kind = f.attribute("t").as_string();
        if ((kind == "shared" || kind == "array") && f.attribute("ref")) {
            if (error)
                *error = QStringLiteral(
                             "セル %1 "
                             "は他のセルと共有する数式を持つため書き込めません。別のシートを指定し"
                             "てください。")
                             .arg(CellReference(row, column));
            return false;
        }
    }
    for (pugi::xml_node n = c.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        const std::string name = Local(n.name());
        if (name == "f") d->formulaReplaced = true;
        if (name == "f" || name == "v" || name == "is") c.remove_child(n);
        n = next;
    }
    c.remove_attribute("t");
    d->markDirty(path);
    if (text.isEmpty()) {
        if (!c.attribute("s")) r.remove_child(c);
        return true;
    }
    c.append_attribute("t") = "inlineStr";
    const std::string p = PrefixOf(c);
    pugi::xml_node t = c.append_child((p + "is").c_str()).append_child((p + "t").c_str());
    t.append_attribute("xml:space") = "preserve";
    t.text().set(Utf8(EscapeCellText(text.left(kMaxCellText))).c_str());
    return true;
}

QString Workbook::cellText(int sheet, int row, int column) const {
    SheetRows* s = d->sheetRows(sheet, nullptr);
    if (!s) return QString();
    pugi::xml_node r = d->row(*s, row, false);
    pugi::xml_node c = r ? d->cell(r, row, column, false) : pugi::xml_node();
    if (!c) return QString();
    const std::string type = c.attribute("t").value();
    if (type == "inlineStr") return StringItemText(Child(c, "is"));
    const QString v = FromUtf8(Child(c, "v").text().get());
    if (type != "s") return UnescapeCellText(v);
    for (const Impl::Rel& rel : d->rels(d->workbookPath)) {
        if (!EndsWith(rel.type, "/sharedStrings") || rel.external) continue;
        const std::vector<pugi::xml_node> items = Children(d->root(rel.target, nullptr), "si");
        const int i = v.toInt();
        return i >= 0 && i < int(items.size()) ? StringItemText(items[size_t(i)]) : QString();
    }
    return QString();
}

bool Workbook::autoFormat(int sheet, int lastRow, int lastColumn, QString* error) {
    SheetRows* s = d->sheetRows(sheet, error);
    if (!s) return false;
    if (lastRow < 1 || lastColumn < 1) return true;
    int headXf = 0, bodyXf = 0;
    if (!d->formatStyles(&headXf, &bodyXf, error)) return false;

    std::vector<int> widths(size_t(lastColumn), 0);
    for (int r = 1; r <= lastRow; ++r) {
        pugi::xml_node row = d->row(*s, r, true);
        for (int c = 1; c <= lastColumn; ++c) {
            pugi::xml_node cell = d->cell(row, r, c, true);
            cell.remove_attribute("s");
            cell.append_attribute("s") = r == 1 ? headXf : bodyXf;
            for (const QString& line : cellText(sheet, r, c).split(u'\n'))
                widths[size_t(c - 1)] = std::max(widths[size_t(c - 1)], DisplayWidth(line));
        }
    }
    Impl::SetWidths(s->sheetData.parent(), widths);
    d->markDirty(d->sheets[size_t(sheet - 1)].path);
    return true;
}

bool Workbook::freezeHeading(int sheet, QString* error) {
    SheetRows* s = d->sheetRows(sheet, error);
    if (!s) return false;
    pugi::xml_node ws = s->sheetData.parent();
    const std::string p = PrefixOf(ws);
    pugi::xml_node views = ChildInOrder(ws, "sheetViews", kWorksheetOrder);
    pugi::xml_node view = Child(views, "sheetView");
    if (!view) {
        view = views.append_child((p + "sheetView").c_str());
        view.append_attribute("workbookViewId") = 0;
    }
    for (const char* name : {"pane", "selection"})
        for (pugi::xml_node n : Children(view, name)) view.remove_child(n);
    view.remove_attribute("topLeftCell");
    pugi::xml_node pane = view.prepend_child((p + "pane").c_str());
    pane.append_attribute("ySplit") = 1;
    pane.append_attribute("topLeftCell") = "A2";
    pane.append_attribute("activePane") = "bottomLeft";
    pane.append_attribute("state") = "frozen";
    pugi::xml_node sel = view.insert_child_after((p + "selection").c_str(), pane);
    sel.append_attribute("pane") = "bottomLeft";
    sel.append_attribute("activeCell") = "A2";
    sel.append_attribute("sqref") = "A2";
    d->markDirty(d->sheets[size_t(sheet - 1)].path);
    return true;
}

namespace {

// Drops tabSelected from the first sheetView start tag of a sheet held as
// bytes: parsing a big sheet only for that would cost its whole tree.
bool DropTabSelected(QByteArray& xml) {
    const qsizetype end = xml.indexOf("sheetData");
    for (qsizetype at = xml.indexOf("sheetView"); at > 0 && (end < 0 || at < end);
         at = xml.indexOf("sheetView", at + 9)) {
        const char before = xml[at - 1];
        const char after = at + 9 < xml.size() ? xml[at + 9] : '>';
        if ((before != '<' && before != ':') || !(after == ' ' || after == '\t' || after == '\r' ||
                                                  after == '\n' || after == '/' || after == '>'))
            continue;
        const qsizetype close = xml.indexOf('>', at);
        if (close < 0) return false;
        static const QRegularExpression attribute(
            QStringLiteral("\\s+tabSelected\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
        const QString tag = QString::fromUtf8(xml.mid(at, close - at));
        const QRegularExpressionMatch m = attribute.match(tag);
        if (!m.hasMatch()) return false;
        const QString kept = tag.left(m.capturedStart()) + tag.mid(m.capturedEnd());
        xml.replace(at, close - at, kept.toUtf8());
        return true;
    }
    return false;
}

}  // namespace

bool Workbook::activate(int sheet, QString* error) {
    if (sheet < 1 || sheet > sheetCount()) {
        if (error) *error = QStringLiteral("シート%1はありません。").arg(sheet);
        return false;
    }
    // A hidden sheet cannot be the one shown.
    if (d->sheets[size_t(sheet - 1)].hidden) return true;
    pugi::xml_node wb = d->root(d->workbookPath, error);
    if (!wb) return false;
    pugi::xml_node views = ChildInOrder(wb, "bookViews", kWorkbookOrder);
    pugi::xml_node view = Child(views, "workbookView");
    if (!view) view = views.append_child((PrefixOf(wb) + "workbookView").c_str());
    view.remove_attribute("activeTab");
    view.append_attribute("activeTab") = sheet - 1;
    if (view.attribute("firstSheet").as_int() > sheet - 1) view.remove_attribute("firstSheet");
    d->markDirty(d->workbookPath);
    // Only one tab may stay selected, or the sheets would be grouped.
    for (int i = 1; i <= sheetCount(); ++i) {
        const SheetRef& ref = d->sheets[size_t(i - 1)];
        if (ref.path.empty() || !d->data.count(ref.path)) continue;
        if (i != sheet && !d->xml.count(ref.path)) {
            DropTabSelected(d->data[ref.path]);
            continue;
        }
        pugi::xml_node root = d->root(ref.path, nullptr);
        pugi::xml_node sv = Child(Child(root, "sheetViews"), "sheetView");
        if (i != sheet) {
            if (sv && sv.attribute("tabSelected")) {
                sv.remove_attribute("tabSelected");
                d->markDirty(ref.path);
            }
            continue;
        }
        if (!sv && ref.worksheet) {
            sv = ChildInOrder(root, "sheetViews", kWorksheetOrder)
                     .append_child((PrefixOf(root) + "sheetView").c_str());
            sv.append_attribute("workbookViewId") = 0;
        }
        if (!sv) continue;
        sv.remove_attribute("tabSelected");
        sv.prepend_attribute("tabSelected") = 1;
        d->markDirty(ref.path);
    }
    return true;
}

bool Workbook::hasValues(int sheet) const {
    if (sheet >= 1 && sheet <= sheetCount() && d->streamed.count(d->sheets[size_t(sheet - 1)].path))
        return true;
    SheetRows* s = d->sheetRows(sheet, nullptr);
    if (!s) return false;
    for (const auto& [r, row] : s->rows)
        for (pugi::xml_node c : Children(row, "c"))
            if (Child(c, "v") || Child(c, "is") || Child(c, "f")) return true;
    return false;
}

bool Workbook::canStream(int sheet) {
    if (d->stream || sheet < 1 || sheet > sheetCount()) return false;
    const SheetRef& ref = d->sheets[size_t(sheet - 1)];
    if (d->streamed.count(ref.path)) return false;
    SheetRows* s = d->sheetRows(sheet, nullptr);
    return s && s->rows.empty();
}

bool Workbook::beginRows(int sheet, int columns, bool autoFormat, QString* error) {
    if (columns < 1 || columns > kMaxColumn || !canStream(sheet)) {
        // Tells why the sheet cannot be written at all, when that is the reason.
        if (d->sheetRows(sheet, error) && error)
            *error = QStringLiteral("シート%1には行ごとに書き込めません。").arg(sheet);
        return false;
    }
    auto st = std::make_unique<RowStream>();
    st->sheet = sheet;
    st->path = d->sheets[size_t(sheet - 1)].path;
    st->autoFormat = autoFormat;
    if (autoFormat && !d->formatStyles(&st->headXf, &st->bodyXf, error)) return false;
    st->file =
        std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/qlt-rows-XXXXXX"));
    if (!st->file->open()) {
        if (error)
            *error = QStringLiteral("一時ファイルを作れません：%1").arg(st->file->errorString());
        return false;
    }
    for (int c = 1; c <= columns; ++c) st->letters.push_back(ColumnLetters(c));
    st->widths.assign(size_t(columns), 0);
    st->buffer.reserve(1 << 20);
    d->stream = std::move(st);
    return true;
}

bool Workbook::appendRow(const QStringList& cells, QString* error) {
    RowStream* st = d->stream.get();
    if (!st) {
        if (error) *error = QStringLiteral("行の書き込みが始まっていません。");
        return false;
    }
    if (st->row >= kMaxRow) {
        if (error)
            *error = QStringLiteral("セルの位置 (%1行, %2列) はシートの範囲を超えています。")
                         .arg(st->row + 1)
                         .arg(1);
        return false;
    }
    const int r = ++st->row;
    const std::string rowNo = std::to_string(r);
    const std::string style = " s=\"" + std::to_string(r == 1 ? st->headXf : st->bodyXf) + '"';
    std::string& out = st->buffer;
    out += "<row r=\"";
    out += rowNo;
    out += "\">";
    const size_t n = std::min(size_t(cells.size()), st->letters.size());
    for (size_t c = 0; c < st->letters.size(); ++c) {
        const QString text = c < n ? cells[qsizetype(c)].left(kMaxCellText) : QString();
        if (text.isEmpty() && !st->autoFormat) continue;
        out += "<c r=\"";
        out += st->letters[c];
        out += rowNo;
        out += '"';
        if (st->autoFormat) out += style;
        if (text.isEmpty()) {
            out += "/>";
            continue;
        }
        // Readers drop blanks at the ends unless told to keep them.
        const auto blank = [](QChar ch) { return ch == u' ' || ch == u'\t' || ch == u'\n'; };
        out += blank(text.front()) || blank(text.back())
                   ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                   : " t=\"inlineStr\"><is><t>";
        AppendCellXml(out, text.toUtf8());
        out += "</t></is></c>";
        if (st->autoFormat) {
            int& w = st->widths[c];
            int line = 0;
            for (const QChar ch : text) {
                if (ch == u'\n') {
                    line = 0;
                    continue;
                }
                line += IsWide(ch.unicode()) ? 2 : 1;
                w = std::max(w, line);
            }
        }
    }
    out += "</row>";
    if (out.size() >= (1u << 20)) {
        if (st->file->write(out.data(), qint64(out.size())) != qint64(out.size())) {
            if (error)
                *error =
                    QStringLiteral("一時ファイルに書き込めません：%1").arg(st->file->errorString());
            return false;
        }
        st->written += out.size();
        out.clear();
    }
    return true;
}

bool Workbook::endRows(QString* error) {
    std::unique_ptr<RowStream> st = std::move(d->stream);
    if (!st) {
        if (error) *error = QStringLiteral("行の書き込みが始まっていません。");
        return false;
    }
    const std::string& out = st->buffer;
    if (!out.empty() && st->file->write(out.data(), qint64(out.size())) != qint64(out.size())) {
        if (error)
            *error =
                QStringLiteral("一時ファイルに書き込めません：%1").arg(st->file->errorString());
        return false;
    }
    st->written += out.size();
    if (!st->file->flush()) {
        if (error)
            *error =
                QStringLiteral("一時ファイルに書き込めません：%1").arg(st->file->errorString());
        return false;
    }
    SheetRows* s = d->sheetRows(st->sheet, error);
    if (!s) return false;
    pugi::xml_node ws = s->sheetData.parent();
    if (st->autoFormat && st->row > 0) {
        Impl::SetWidths(ws, st->widths);
        if (!freezeHeading(st->sheet, error)) return false;
    }
    if (pugi::xml_node dim = Child(ws, "dimension")) {
        const int cols = int(st->letters.size());
        dim.attribute("ref").set_value(
            st->row == 0 ? "A1"
                         : Utf8(CellReference(1, 1) + u':' + CellReference(st->row, cols)).c_str());
    }
    // The rows go where this mark is when the part is written.
    pugi::xml_node mark = s->sheetData.append_child(pugi::node_comment);
    mark.set_value("qlt-rows");
    XmlPart* xp = d->part(st->path, error);
    if (!xp) return false;
    std::ostringstream text;
    xp->doc.save(text, "", pugi::format_raw, pugi::encoding_utf8);
    s->sheetData.remove_child(mark);
    const std::string all = text.str();
    const std::string markText = "<!--qlt-rows-->";
    const auto at = all.find(markText);
    auto part = std::make_unique<StreamedPart>();
    part->head = all.substr(0, at);
    part->tail = all.substr(at + markText.size());
    part->rows = std::move(st->file);
    part->rowBytes = st->written;
    zip_error_init(&part->error);
    d->streamed[st->path] = std::move(part);
    return true;
}

bool Workbook::save(const QString& path, QString* error) const {
    if (d->workbookPath.empty()) {
        if (error) *error = QStringLiteral("保存するブックがありません。");
        return false;
    }
    // Dimensions of the sheets written to follow their rows.
    for (auto& [sheetPath, rows] : d->rowIndex) {
        auto it = d->xml.find(sheetPath);
        if (it == d->xml.end() || !it->second->dirty) continue;
        pugi::xml_node dim = Child(rows.sheetData.parent(), "dimension");
        if (!dim) continue;
        int r0 = 0, r1 = 0, c0 = 0, c1 = 0;
        for (const auto& [r, row] : rows.rows) {
            for (pugi::xml_node c : Children(row, "c")) {
                const int col = ColumnNumber(c.attribute("r").value(), nullptr);
                if (!r0) r0 = r, c0 = col;
                r0 = std::min(r0, r), r1 = std::max(r1, r);
                c0 = std::min(c0, col), c1 = std::max(c1, col);
            }
        }
        const QString ref = !r0 ? QStringLiteral("A1")
                            : r0 == r1 && c0 == c1
                                ? CellReference(r0, c0)
                                : CellReference(r0, c0) + u':' + CellReference(r1, c1);
        dim.attribute("ref").set_value(Utf8(ref).c_str());
    }
    std::map<std::string, QByteArray> out = d->data;
    for (const auto& [name, part] : d->xml)
        if (part->dirty) out[name] = DocumentBytes(part->doc);
    if (d->formulaReplaced) {
        // The calculation chain lists formula cells; one that lists a cell
        // without a formula makes the file need repair. It is rebuilt when missing.
        for (const Impl::Rel& r : d->rels(d->workbookPath)) {
            if (!EndsWith(r.type, "/calcChain") || r.external) continue;
            out.erase(r.target);
            pugi::xml_document rels;
            const QByteArray& bytes = out[RelsPathFor(d->workbookPath)];
            rels.load_buffer(bytes.constData(), size_t(bytes.size()),
                             pugi::parse_default | pugi::parse_declaration);
            for (pugi::xml_node n : Children(rels.document_element(), "Relationship"))
                if (r.id == n.attribute("Id").value()) rels.document_element().remove_child(n);
            out[RelsPathFor(d->workbookPath)] = DocumentBytes(rels);
            pugi::xml_document types;
            const QByteArray& tb = out["[Content_Types].xml"];
            types.load_buffer(tb.constData(), size_t(tb.size()),
                              pugi::parse_default | pugi::parse_declaration);
            for (pugi::xml_node n : Children(types.document_element(), "Override"))
                if ("/" + r.target == n.attribute("PartName").value())
                    types.document_element().remove_child(n);
            out["[Content_Types].xml"] = DocumentBytes(types);
        }
    }

    const QFileInfo target(path);
    QTemporaryFile tmp(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                       QStringLiteral(".XXXXXX"));
    if (!tmp.open()) {
        if (error)
            *error = QStringLiteral("「%1」に書き込めません：%2").arg(path, tmp.errorString());
        return false;
    }
    const QString tmpPath = tmp.fileName();
    tmp.close();
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(tmpPath).constData(), ZIP_TRUNCATE, &code);
    bool ok = za != nullptr;
    QString why;
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        why = FromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
    }
    // The content types first, as readers expect; then the parts in their order.
    std::vector<std::string> names = {"[Content_Types].xml"};
    for (const std::string& n : d->order)
        if (n != names[0] && out.count(n)) names.push_back(n);
    for (const std::string& n : names) {
        if (!ok) break;
        if (!n.empty() && n.back() == '/') {
            ok = zip_dir_add(za, n.substr(0, n.size() - 1).c_str(), ZIP_FL_ENC_UTF_8) >= 0;
        } else if (auto sp = d->streamed.find(n); sp != d->streamed.end()) {
            zip_source_t* src = zip_source_function(za, StreamedSource, sp->second.get());
            const zip_int64_t index = src ? zip_file_add(za, n.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            ok = index >= 0;
            if (src && !ok) zip_source_free(src);
            // The fastest level: the sheet is most of the package and
            // stronger levels save little on this markup.
            if (ok) ok = zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) == 0;
        } else {
            const QByteArray& bytes = out[n];
            zip_source_t* src =
                zip_source_buffer(za, bytes.constData(), zip_uint64_t(bytes.size()), 0);
            ok = src && zip_file_add(za, n.c_str(), src, ZIP_FL_ENC_UTF_8) >= 0;
            if (src && !ok) zip_source_free(src);
        }
        if (!ok) why = FromUtf8(zip_strerror(za));
    }
    if (ok && zip_close(za) != 0) {
        ok = false;
        why = FromUtf8(zip_strerror(za));
    }
    if (!ok && za) zip_discard(za);
    if (ok) {
        if (target.exists()) {
            QFile::setPermissions(tmpPath, QFile::permissions(path));
        } else {
            // A new workbook gets the permissions any new file of the user
            // gets, not the private ones of the temporary file.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::chmod(QFile::encodeName(tmpPath).constData(), 0666 & ~mask);
        }
        QFile f(tmpPath);
        if (f.open(QIODevice::ReadOnly)) {
            ok = ::fsync(f.handle()) == 0;
            if (!ok) why = QStringLiteral("ディスクへの書き出しに失敗しました。");
        }
    }
    if (ok && std::rename(QFile::encodeName(tmpPath).constData(),
                          QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        ok = false;
        why = FromUtf8(std::strerror(errno));
    }
    if (!ok) {
        QFile::remove(tmpPath);
        if (error) *error = QStringLiteral("「%1」に書き込めません：%2").arg(path, why);
    }
    return ok;
}

}  // namespace qlt::xlsx
