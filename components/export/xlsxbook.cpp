/*
 * Reads, edits and writes .xlsx packages, zip archives of XML parts linked by relationship parts.
 * Workbook::Impl lists the source archive's entries at load, reads and parses a part only when
 * asked, and tracks changed and removed parts, so save copies every untouched entry as stored.
 * Cells are edited in a parsed sheet through a row index, or streamed: beginRows, then appendRow
 * or mergeRow per row, then endRows, which must come before save or another beginRows. Streamed
 * rows go to a temporary file while SheetReader walks the old rows chunk by chunk; at save,
 * PartSource feeds libzip a head, those rows or the rest of a source entry, and a tail.
 */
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
#include <deque>
#include <map>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qlt::xlsx {

namespace {

// Largest row number a sheet can address; setCell, writeRow and SheetReader::opened refuse
// anything beyond it.
constexpr int kMaxRow = 1048576;
// Largest column number; setCell and beginRows refuse more columns, and SetWidths cuts old column
// ranges off here.
constexpr int kMaxColumn = 16384;
// What a cell can hold; longer texts make the file unreadable to the spreadsheet.
constexpr int kMaxCellText = 32767;

// Namespace, relationship-type and content-type names of the package format; kRelNs is matched by
// value in addSheet, so the workbook may bind it to any prefix.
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

// The parts of a blank one-sheet workbook that createNew puts in place. Their ids and names fit
// together: the workbook's sheet points at rId1, the workbook relationships map rId1 to
// worksheets/sheet1.xml and rId2 to styles.xml, and the content types override both parts by those
// same names.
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
// A worksheet with an empty sheetData and no dimension element, used by createNew and addSheet;
// since it has no dimension, the dimension updates in endRows and save leave such a sheet alone.
const char* const kNewSheet =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheetViews><sheetView workbookViewId="0"/></sheetViews>)"
    R"(<sheetFormatPr defaultRowHeight="13.5"/><sheetData/></worksheet>)";
// The smallest style sheet: one font, two fills (none and gray125), one empty border, and cellXfs
// entry 0 as the plain style; stylesPath installs it when a workbook has none, and formatStyles
// appends to it.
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
// Used when formatStyles has to create fonts, borders or cellXfs in a style sheet that lacks them.
const std::vector<std::string> kStylesOrder = {"numFmts",      "fonts",   "fills",      "borders",
                                               "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                               "tableStyles",  "colors",  "extLst"};
// Used when activate or addSheet has to create bookViews or sheets in the workbook part.
const std::vector<std::string> kWorkbookOrder = {"fileVersion",        "fileSharing", "workbookPr",
                                                 "workbookProtection", "bookViews",   "sheets"};

// Local name of a possibly prefixed element name, cut after the first colon: "x:row" gives "row",
// and "row" stays "row". A new string is built on every call.
std::string Local(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// Namespace prefix of an element, colon included: "x:worksheet" gives "x:", "worksheet" gives "".
// Elements added by this code take the prefix of their parent or root, so they fall in the same
// namespace as the document's own.
std::string PrefixOf(const pugi::xml_node& root) {
    const std::string name = root.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
}

// First element child with that local name, whatever its prefix; a null node when there is none,
// which pugixml lets callers chain, as in Child(Child(root, "sheetViews"), "sheetView").
pugi::xml_node Child(const pugi::xml_node& parent, const std::string& local) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && Local(n.name()) == local) return n;
    return {};
}

// Every element child with that local name, collected before returning, so callers may remove the
// nodes they get while going through the list.
std::vector<pugi::xml_node> Children(const pugi::xml_node& parent, const std::string& local) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && Local(n.name()) == local) out.push_back(n);
    return out;
}

// An element of that local name; unlike Local, without building a string.
bool IsElement(const pugi::xml_node& n, std::string_view local) {
    if (n.type() != pugi::node_element) return false;
    const std::string_view name = n.name();
    // The last colon decides, so a name with two colons compares by its final piece.
    const auto colon = name.rfind(':');
    return (colon == std::string_view::npos ? name : name.substr(colon + 1)) == local;
}

// The child named local, created at its place in order when missing.
pugi::xml_node ChildInOrder(pugi::xml_node parent, const std::string& local,
                            const std::vector<std::string>& order) {
    // An existing child is returned where it stands, even when it is out of order.
    if (pugi::xml_node n = Child(parent, local)) return n;
    const std::string name = PrefixOf(parent) + local;
    // Position of the wanted name in order; a name not listed gets order.size() and so goes after
    // everything listed.
    const auto mine = std::find(order.begin(), order.end(), local) - order.begin();
    // Example with kWorksheetOrder, adding "cols" (position 4) to a worksheet whose children are
    // sheetViews (2) and sheetData (5): sheetViews is passed, sheetData is the first with a higher
    // position, so cols goes in right before it.
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const auto at = std::find(order.begin(), order.end(), Local(n.name())) - order.begin();
        // Anything not in the list belongs after everything in it.
        if (at > mine) return parent.insert_child_before(name.c_str(), n);
    }
    // No later sibling in the list: the new child goes last.
    return parent.append_child(name.c_str());
}

// An attribute in the relationships namespace ("r:id"), whatever its prefix.
pugi::xml_attribute RelId(const pugi::xml_node& n) {
    // The first attribute named "prefix:id" with a prefix at least one character long; a plain
    // "id" or a bare ":id" does not count, and the prefix is not checked against the relationships
    // namespace. A null attribute when none, whose value() is "".
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const std::string name = a.name();
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ":id") == 0) return a;
    }
    return {};
}

// Raw, unindented text of a node; FindOrAppend compares entries by it, so two entries match only
// with the same attributes in the same order and the same children.
std::string Serialized(const pugi::xml_node& n) {
    std::ostringstream s;
    n.print(s, "", pugi::format_raw);
    return s.str();
}

// The whole document as UTF-8 bytes, unindented, for writing a changed part.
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
    // Relative targets are taken from the source part's folder and the result is cleaned: from
    // "xl/workbook.xml", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml"; from
    // "xl/worksheets/sheet1.xml", "../drawings/d1.xml" gives "xl/drawings/d1.xml";
    // "/xl/styles.xml" gives "xl/styles.xml". For the package root, source "", the target stays as
    // written.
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

// Where a part's relationships live: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the
// package root "" gives "_rels/.rels", which load reads through rels("").
std::string RelsPathFor(const std::string& part) {
    const auto slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// Relationship types are matched by their ending, such as "/worksheet" or "/styles".
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Column number of a reference like "AB12", its letters read as base 26 with A=1 and no zero: A
// gives 1, then 1*26+2 = 28, and the row, when asked for, is 12. A reference with no letters, such
// as "" or "12", gives column 0, which callers take as no reference; lower-case letters count the
// same.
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

// True when s holds "_xHHHH_" from i on: an underscore, a lower-case x, four hex digits of either
// case, and an underscore.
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
    // Example: U+0001 is formatted as "_x0001_", upper-cased to "_X0001_" and given back its
    // lower-case x; U+FFFF comes out as "_xFFFF_". The hex digits are always upper case.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // Tab and LF are kept; every other code unit below 0x20, CR among them, and the two
        // noncharacters U+FFFE and U+FFFF are escaped. Surrogate halves pass through, so
        // characters beyond the BMP survive whole.
        if ((u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF) {
            out += QStringLiteral("_x%1_").arg(u, 4, 16, QChar(u'0')).toUpper().replace(u'X', u'x');
        } else if (IsEscapeAt(text, i)) {
            // Only the underscore is replaced: "_x0041_" becomes "_x005F_" followed by "x0041_",
            // copied as plain text since it no longer starts with an underscore, and
            // UnescapeCellText gives "_x0041_" back.
            out += QStringLiteral("_x005F_");
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes EscapeCellText: each "_xHHHH_" becomes the code unit HHHH, so "_x000D_" gives CR and
// "_x005F_x0041_" gives "_x0041_".
QString UnescapeCellText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (IsEscapeAt(text, i)) {
            out += QChar(char16_t(text.mid(i + 2, 4).toUShort(nullptr, 16)));
            // Together with the loop's own step this passes all seven characters of the escape.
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
    // Only direct t children and the t of each r run are read, so phonetic runs and their settings
    // are left out; the pieces are joined before unescaping.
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
    // Code point ranges of Hangul Jamo, the CJK and Yi blocks, Hangul syllables, compatibility
    // ideographs and forms, and the fullwidth forms. A surrogate half is in none of them, so a
    // character beyond the BMP counts 1 for each of its two units, 2 in all.
    return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
           (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
           (u >= 0xFFE0 && u <= 0xFFE6);
}

// Display width of a text line.
int DisplayWidth(const QString& line) {
    // Example: "ab漢" gives 1 + 1 + 2 = 4. A tab or any other narrow character counts 1; line
    // breaks are not handled here, so callers split lines first.
    int w = 0;
    for (const QChar c : line) w += IsWide(c.unicode()) ? 2 : 1;
    return w;
}

// A parsed part. dirty is set once the tree has changed, and only dirty trees are serialized at
// save; a clean tree's part is written from its held bytes or copied from the source.
struct XmlPart {
    pugi::xml_document doc;
    bool dirty = false;
};

// One entry of the workbook's sheet list, kept in that list's order, so the 1-based sheet numbers
// of the public methods are indexes into it plus one.
struct SheetRef {
    std::string name;
    std::string path;  // part name, "" when the relationship is missing
    // True only when the relationship's type ends in "/worksheet" and its target part exists;
    // chart sheets and the like stay false and are refused for writing.
    bool worksheet = false;
    // Any state other than "visible", such as "hidden" or "veryHidden".
    bool hidden = false;
    pugi::xml_node node;  // <sheet> in the workbook part
};

// Row index of one worksheet, built on first use.
struct SheetRows {
    pugi::xml_node sheetData;
    // Row number to row element, in number order; row() keeps it in step with the tree. It points
    // into one tree, so flatten and endRows drop it when that tree is replaced.
    std::map<int, pugi::xml_node> rows;
};

// A part written while the package is saved: a head, then either rows
// collected in a file or the rest of an entry of the source package (from
// skip on), then a tail.
struct PartSource {
    // The error starts initialized so libzip can ask for it at any time.
    PartSource() { zip_error_init(&error); }
    // An entry still open is closed with the object.
    ~PartSource() {
        if (entry) zip_fclose(entry);
        zip_error_fini(&error);
    }
    PartSource(const PartSource&) = delete;
    PartSource& operator=(const PartSource&) = delete;
    // Length of the middle: the bytes in the rows file when there is one, otherwise the rest of
    // the source entry.
    zip_uint64_t middle() const { return rows ? rowBytes : restBytes; }

    std::string head, tail;
    // The temporary file of streamed rows, handed over by endRows.
    std::unique_ptr<QTemporaryFile> rows;
    // Bytes in that file, counted as they were written.
    zip_uint64_t rowBytes = 0;
    // Set for a patched part: the source archive and the entry's index in it; skip is how many of
    // the entry's first bytes head replaces, restBytes how many follow them.
    zip_t* archive = nullptr;
    zip_uint64_t index = 0, skip = 0, restBytes = 0;
    zip_file_t* entry = nullptr;
    // Read position while the package is written.
    zip_uint64_t at = 0;
    // Filled by the callback on failure and handed to libzip on ZIP_SOURCE_ERROR.
    zip_error_t error;
};

// The value of attribute name in a start tag's text, or nothing.
std::optional<std::string_view> TagAttribute(std::string_view tag, std::string_view name) {
    // Starts after '<' and skips the element name, then reads name="value" pairs. Example: in <row
    // r="5" spans="1:3">, asking for "r" gives 5 and for "spans" gives 1:3. Values come back raw,
    // with entities not decoded.
    size_t i = 1;
    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '/' &&
           tag[i] != '>')
        ++i;
    while (i < tag.size()) {
        while (i < tag.size() &&
               (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/'))
            ++i;
        const size_t from = i;
        while (i < tag.size() && tag[i] != '=' && tag[i] != '>' &&
               !std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        const std::string_view attr = tag.substr(from, i - from);
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        // An attribute without '=' and a quoted value ends the search with nothing, even if the
        // wanted one would come later; the closing '>' of the tag also ends up here, read as a
        // name with no '='.
        if (i >= tag.size() || tag[i] != '=') return std::nullopt;
        ++i;
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
        // The value ends at the next quote of the same kind, so the other kind of quote may appear
        // inside it.
        const size_t close = tag.find(tag[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        if (attr == name) return tag.substr(i + 1, close - i - 1);
        i = close + 1;
    }
    return std::nullopt;
}

// Reads a worksheet part piece by piece and hands out its rows one at a
// time, each as its own XML text, so that a sheet of any size is never
// held whole. The reader only finds where the elements start and end; each
// row, and the text around the rows, is parsed by whoever takes it. That
// text is kept: the head up to the end of the sheetData start tag, the
// tail from its end tag on.
class SheetReader {
public:
    SheetReader() = default;
    ~SheetReader() {
        if (file_) zip_fclose(file_);
    }
    SheetReader(const SheetReader&) = delete;
    SheetReader& operator=(const SheetReader&) = delete;

    // From an entry of archive, or from bytes when there is no archive.
    // Without keepRows the rows are only counted.
    bool open(zip_t* archive, zip_uint64_t index, const QByteArray& bytes, bool keepRows,
              QString* error) {
        // Nothing is read here; the entry is opened by index, or the bytes are copied, and reading
        // starts with the first feed.
        keepRows_ = keepRows;
        if (archive) {
            file_ = zip_fopen_index(archive, index, 0);
            if (!file_) {
                if (error) *error = QString::fromUtf8(zip_strerror(archive));
                return false;
            }
        } else {
            bytes_ = bytes;
        }
        return true;
    }

    // 1 and the next row with its number, 0 at the end, -1 on a fault.
    int next(std::string* xml, int* number, QString* error) {
        // Chunks are read until a complete row is queued; rows are queued only with keepRows, so
        // without it next reads to the end and returns 0.
        while (ready_.empty()) {
            if (ended_) return 0;
            if (!feed(error)) return -1;
        }
        *number = ready_.front().first;
        *xml = std::move(ready_.front().second);
        ready_.pop_front();
        return 1;
    }

    // Reads on until the head is complete, a row is seen, or to the end.
    bool seekHead(QString* error) {
        while (!ended_ && !headDone_)
            if (!feed(error)) return false;
        return true;
    }
    // Stops at the chunk in which the first row starts, so canStream learns whether a sheet has
    // rows without reading further; with no rows it reads to the end.
    bool seekRow(QString* error) {
        while (!ended_ && count_ == 0)
            if (!feed(error)) return false;
        return true;
    }
    bool finish(QString* error) {
        while (!ended_)
            if (!feed(error)) return false;
        return true;
    }

    // Rows whose start tag has been seen, finished or not.
    int rowsSeen() const { return count_; }
    // Prefix of the sheet's element names ("x:" or none).
    std::string prefix() const {
        // The sheetData element's own name when seen, else the root's, so rows written later carry
        // the prefix of the element they go into.
        const std::string& name = sawSheetData_ ? sheetDataName_ : rootName_;
        const auto colon = name.find(':');
        return colon == std::string::npos ? std::string() : name.substr(0, colon + 1);
    }
    // The part without its rows, once it is read to the end.
    std::string skeleton() const {
        // Without sheetData nothing was trimmed from buf_, since feed only trims once the head is
        // done, and there are no rows, so the whole part is its skeleton. Otherwise the head is
        // joined to the bytes from the sheetData end tag on: for <worksheet><sheetData><row
        // r="1">…</row></sheetData><pageMargins/></worksheet> that is <worksheet><sheetData> plus
        // </sheetData><pageMargins/></worksheet>.
        if (!sawSheetData_) return buf_;
        // For an empty <sheetData/> the head already ends with it and rowsEnd_ equals rowsStart_,
        // so the tail starts right after it and the element appears once. Before the end tag is
        // seen the skeleton is the head alone.
        return head_ + (closed_ ? buf_.substr(size_t(rowsEnd_ - base_)) : std::string());
    }

private:
    bool feed(QString* error) {
        // At most 256 KiB is read at a time, from the entry or from the held bytes at at_.
        constexpr size_t kChunk = size_t(256) * 1024;
        const size_t old = buf_.size();
        size_t got = 0;
        if (file_) {
            buf_.resize(old + kChunk);
            const zip_int64_t n = zip_fread(file_, buf_.data() + old, kChunk);
            if (n < 0) {
                if (error) *error = QString::fromUtf8(zip_file_strerror(file_));
                return false;
            }
            got = size_t(n);
            buf_.resize(old + got);
        } else {
            got = std::min(kChunk, size_t(bytes_.size() - at_));
            buf_.append(bytes_.constData() + at_, got);
            at_ += qsizetype(got);
        }
        // A read of zero bytes marks the end of the part.
        ended_ = got == 0;
        if (!scan(error)) return false;
        // At the end, a '<' still after pos_ is a tag that never closed: the part stops in the
        // middle.
        if (ended_ && (pos_ < base_ + buf_.size() &&
                       buf_.find('<', size_t(pos_ - base_)) != std::string::npos)) {
            if (error) *error = QStringLiteral("途中で終わっています。");
            return false;
        }
        // At the end every element must be closed and there must have been a root.
        if (ended_ && (depth_ != 0 || !sawRoot_)) {
            if (error) *error = QStringLiteral("要素が閉じられていません。");
            return false;
        }
        // Only what a row still to come, or the tail, may need stays.
        zip_uint64_t keep = base_;
        // What stays: everything while the head is not done, since head_ is cut from the start of
        // buf_; after that, from the sheetData end tag once it is seen (the tail), from the start
        // of an unfinished row (its text is cut out whole when it ends), or else from pos_. base_
        // moves with the cut, so offsets stay absolute in the part.
        if (headDone_) keep = closed_ ? rowsEnd_ : inRow_ ? rowStart_ : pos_;
        if (keep > base_) {
            buf_.erase(0, size_t(keep - base_));
            base_ = keep;
        }
        return true;
    }

    // Walks the complete tags from pos_ on; an unfinished one waits for more.
    bool scan(QString* error) {
        // The walk resumes from pos_ after each chunk; text between tags is passed over by looking
        // for the next '<'.
        const char* p = buf_.data();
        const size_t n = buf_.size();
        const auto fault = [&](const QString& why) {
            if (error) *error = why;
            return false;
        };
        for (;;) {
            size_t i = size_t(pos_ - base_);
            const void* lt = i < n ? std::memchr(p + i, '<', n - i) : nullptr;
            if (!lt) {
                pos_ = base_ + n;
                return true;
            }
            i = size_t(static_cast<const char*>(lt) - p);
            pos_ = base_ + i;
            const std::string_view rest(p + i, n - i);
            size_t end;
            // A lone '<' at the end of the buffer cannot be classified yet.
            if (rest.size() < 2) return true;
            // Comments, CDATA sections and processing instructions are passed over whole without
            // changing the depth. Any other "<!" is a document type declaration and is refused,
            // but only once nine bytes are there, since a shorter piece could still become
            // "<![CDATA[".
            if (rest[1] == '!' || rest[1] == '?') {
                const char* close;
                if (rest.substr(0, 4) == "<!--")
                    close = "-->";
                else if (rest.substr(0, 9) == "<![CDATA[")
                    close = "]]>";
                else if (rest[1] == '?')
                    close = "?>";
                else if (rest.size() < 9)
                    return true;
                else
                    return fault(QStringLiteral("文書型宣言は扱えません。"));
                const size_t at = rest.find(close, 2);
                if (at == std::string_view::npos) return true;
                end = at + std::strlen(close);
            } else if (rest[1] == '/') {
                // An end tag lowers the depth first, so closed sees the depth its element was
                // opened at: 2 for a row, 1 for sheetData. More end tags than start tags is an
                // error.
                const size_t at = rest.find('>');
                if (at == std::string_view::npos) return true;
                end = at + 1;
                if (--depth_ < 0) return fault(QStringLiteral("閉じる要素が多すぎます。"));
                closed(base_ + i, base_ + i + end);
            } else {
                // Attribute values may hold '>'.
                size_t at = 1;
                char quote = 0;
                for (; at < rest.size(); ++at) {
                    const char c = rest[at];
                    if (quote) {
                        if (c == quote) quote = 0;
                    } else if (c == '"' || c == '\'') {
                        quote = c;
                    } else if (c == '>') {
                        break;
                    }
                }
                // No '>' outside quotes yet: the tag goes on in the next chunk.
                if (at >= rest.size()) return true;
                end = at + 1;
                const std::string_view tag = rest.substr(0, end);
                // opened sees the depth before this element is counted: 0 for the root, 1 for its
                // children, 2 for theirs.
                if (!opened(tag, base_ + i, error)) return false;
                ++depth_;
                // A self-closing tag is opened and closed at once; from and to are both its end,
                // which closed reads as an element with no end tag of its own.
                if (rest[at - 1] == '/') {
                    --depth_;
                    closed(base_ + i + end, base_ + i + end);
                }
            }
            // The next search starts after this construct.
            pos_ = base_ + i + end;
        }
    }

    bool opened(std::string_view tag, zip_uint64_t at, QString* error) {
        size_t len = 1;
        while (len < tag.size() && !std::isspace(static_cast<unsigned char>(tag[len])) &&
               tag[len] != '/' && tag[len] != '>')
            ++len;
        const std::string_view name = tag.substr(1, len - 1);
        const auto colon = name.rfind(':');
        const std::string_view local =
            colon == std::string_view::npos ? name : name.substr(colon + 1);
        // The element at depth 0 is the root, and a second one is an error. Only the first
        // sheetData directly under the root counts, and only row elements directly under it.
        if (depth_ == 0) {
            if (sawRoot_) {
                if (error) *error = QStringLiteral("ルート要素が二つあります。");
                return false;
            }
            sawRoot_ = true;
            rootName_ = name;
        } else if (depth_ == 1 && !sawSheetData_ && local == "sheetData") {
            // rowsStart_ is just after the sheetData start tag; head_ is every byte before it,
            // which still sits in buf_ from offset 0 because feed trims nothing until headDone_.
            sawSheetData_ = inSheetData_ = true;
            sheetDataName_ = name;
            rowsStart_ = at + tag.size();
            // An empty sheetData has no rows and no end tag of its own.
            head_ = buf_.substr(0, size_t(rowsStart_ - base_));
            headDone_ = true;
        } else if (depth_ == 2 && inSheetData_ && local == "row") {
            // Example: rows r="3", one without r, then r="4" are taken as 3 and 4 and then
            // refused, since 4 is not above 4. A missing, zero or unreadable r counts as missing.
            int r = 0;
            if (const auto v = TagAttribute(tag, "r")) r = std::atoi(std::string(*v).c_str());
            // Rows may leave their number implied: the one after the last.
            if (r <= 0) r = number_ + 1;
            if (r <= number_ || r > kMaxRow) {
                if (error) *error = QStringLiteral("行番号 %1 が順序どおりではありません。").arg(r);
                return false;
            }
            number_ = r;
            inRow_ = true;
            rowStart_ = at;
            ++count_;
        }
        return true;
    }

    // An element ends at to; from is where its end tag starts.
    void closed(zip_uint64_t from, zip_uint64_t to) {
        // A row's text runs from its start tag to the end of its end tag, and is copied only with
        // keepRows.
        if (depth_ == 2 && inRow_) {
            if (keepRows_)
                ready_.emplace_back(number_,
                                    buf_.substr(size_t(rowStart_ - base_), size_t(to - rowStart_)));
            inRow_ = false;
        } else if (depth_ == 1 && inSheetData_) {
            inSheetData_ = false;
            // From here on the tail starts at rowsEnd_, which feed then keeps in buf_.
            closed_ = true;
            // After an empty <sheetData/> the tail starts where its head ended.
            rowsEnd_ = from == to ? rowsStart_ : from;
        }
    }

    zip_file_t* file_ = nullptr;
    QByteArray bytes_;
    qsizetype at_ = 0;
    bool keepRows_ = false;
    // The part's bytes from base_ on that may still be needed; pos_ is
    // where the walk goes on.
    std::string buf_;
    // Absolute offsets in the part.
    zip_uint64_t base_ = 0, pos_ = 0;
    // depth_ is the number of open elements, number_ the last row number, count_ the rows started.
    int depth_ = 0, number_ = 0, count_ = 0;
    bool ended_ = false, sawRoot_ = false, sawSheetData_ = false, inSheetData_ = false;
    bool closed_ = false, headDone_ = false, inRow_ = false;
    // Absolute offsets: the end of the sheetData start tag, the start of its end tag, and the
    // start of the row being read.
    zip_uint64_t rowsStart_ = 0, rowsEnd_ = 0, rowStart_ = 0;
    std::string rootName_, sheetDataName_, head_;
    // Finished rows with their numbers, waiting for next.
    std::deque<std::pair<int, std::string>> ready_;
};

// State of one beginRows to endRows run; it lives in Impl::stream, and its row file moves to a
// PartSource at endRows.
struct RowStream {
    // 1-based sheet number.
    int sheet = 0;
    std::string path;
    bool autoFormat = false;
    // Style indexes from formatStyles, set only with autoFormat; row 1 gets headXf, every later
    // row bodyXf.
    int headXf = 0, bodyXf = 0;
    // Rows written so far, which is also the number of the last one.
    int row = 0;
    // Letters of columns 1..n, made once, so each cell reference is letters plus row number.
    std::vector<std::string> letters;
    // Widest line seen per column, in DisplayWidth units.
    std::vector<int> widths;
    // Rows not yet in file; writeRow and endRows flush it once it reaches 1 MiB.
    std::string buffer;
    std::unique_ptr<QTemporaryFile> file;
    // Bytes already in file; becomes PartSource::rowBytes.
    zip_uint64_t written = 0;
    // Prefix of the sheet's element names ("x:" or none).
    std::string px;
    // The rows the sheet already has, merged in as the new ones come.
    std::unique_ptr<SheetReader> old;
    // oldDone: the reader has no more rows. oldXml: the old row read but not yet used.
    bool oldDone = false;
    std::string oldXml;
    int oldNumber = 0;  // of oldXml; 0 when none is waiting
    // The sheet had rows: the dimension is taken from the cells written.
    bool merged = false;
    // Bounds of all cells written, kept by cover; minRow 0 means none yet.
    int minRow = 0, maxRow = 0, minCol = 0, maxCol = 0;
    // Texts of the row being written; nullptr leaves an old cell as it is.
    std::vector<const QString*> given;

    // Grows the bounds to take in (r, c); the first call sets them. Example: cover(3, 2) then
    // cover(1, 5) gives rows 1..3 and columns 2..5.
    void cover(int r, int c) {
        if (!minRow) minRow = maxRow = r, minCol = maxCol = c;
        minRow = std::min(minRow, r), maxRow = std::max(maxRow, r);
        minCol = std::min(minCol, c), maxCol = std::max(maxCol, c);
    }
    // Widens column c to the longest line of text; the count starts again after each LF. Example:
    // "ab\n漢字漢" has lines of 2 and 6, so the width becomes at least 6. Widths only grow from row
    // to row.
    void widen(size_t c, const QString& text) {
        int& w = widths[c];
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
};

// IsEscapeAt on UTF-8 bytes: "_x", four hex digits and "_" from i on, n being the length.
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
    // plain is the start of the bytes not yet copied; they go out unchanged in one piece whenever
    // a replacement is due, and whatever is left after the loop.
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
            // Control bytes other than tab and LF become "_x00HH_": CR, 0x0D, gives "_x000D_".
            std::memcpy(code, "_x00", 4);
            code[4] = hex[ch >> 4];
            code[5] = hex[ch & 15];
            code[6] = '_';
            code[7] = 0;
            rep = code;
        } else if (ch == '_' && IsUtf8HexEscapeAt(p, i, n)) {
            // A literal escape gets its underscore escaped, as in EscapeCellText.
            rep = "_x005F_";
        } else if (ch == 0xEF && i + 2 < n && static_cast<unsigned char>(p[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(p[i + 2]) & 0xFE) == 0xBE) {
            // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8; masking the low bit of the
            // third byte matches both, and skip passes the two bytes after the first. All other
            // bytes from 0x80 up are copied, so other multibyte characters pass whole.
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

// Column number to letters in base 26 with no zero: 1 gives A, 26 gives Z, 27 gives AA. For 28:
// (28 - 1) % 26 = 1 gives B, then c = 27 / 26 = 1 gives A in front, so AB.
std::string ColumnLetters(int column) {
    std::string letters;
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), char('A' + (c - 1) % 26));
    return letters;
}

// Reads a PartSource as one part while the package is written.
zip_int64_t PartSourceRead(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    // state is the PartSource given to zip_source_function; it stays owned by Impl::streamed or
    // Impl::patched, so FREE releases nothing.
    auto* part = static_cast<PartSource*>(state);
    // The size the part will have, head plus middle plus tail, also reported by STAT.
    const zip_uint64_t total = part->head.size() + part->middle() + part->tail.size();
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            // Each open starts again from the first byte of the head.
            part->at = 0;
            // The rows file is read again from its start.
            if (part->rows)
                return part->rows->seek(0) ? 0
                                           : (zip_error_set(&part->error, ZIP_ER_SEEK, EIO), -1);
            // A patched source entry is opened afresh and read past the skip bytes that head
            // replaces, so the middle goes on exactly where the head was cut.
            if (part->archive) {
                if (part->entry) zip_fclose(part->entry);
                part->entry = zip_fopen_index(part->archive, part->index, 0);
                zip_uint64_t left = part->skip;
                char skipped[4096];
                while (part->entry && left > 0) {
                    const zip_int64_t r = zip_fread(part->entry, skipped,
                                                    std::min<zip_uint64_t>(left, sizeof skipped));
                    if (r <= 0) break;
                    left -= zip_uint64_t(r);
                }
                // The entry could not be opened or ended before skip, so the part cannot be given.
                if (!part->entry || left > 0) {
                    zip_error_set(&part->error, ZIP_ER_READ, EIO);
                    return -1;
                }
            }
            return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<char*>(data);
            zip_uint64_t done = 0;
            // One read may span head, middle and tail, each copied in turn until len bytes are
            // given or the part ends.
            while (done < len && part->at < total) {
                const zip_uint64_t want = len - done;
                zip_uint64_t got = 0;
                if (part->at < part->head.size()) {
                    got = std::min(want, zip_uint64_t(part->head.size()) - part->at);
                    std::memcpy(out + done, part->head.data() + part->at, got);
                } else if (part->at < part->head.size() + part->middle()) {
                    const zip_uint64_t left = part->head.size() + part->middle() - part->at;
                    const zip_int64_t r =
                        part->rows ? part->rows->read(out + done, qint64(std::min(want, left)))
                                   : zip_fread(part->entry, out + done, std::min(want, left));
                    // STAT promised the middle in full, so a short or failed read before its end
                    // is an error.
                    if (r <= 0) {
                        zip_error_set(&part->error, ZIP_ER_READ, EIO);
                        return -1;
                    }
                    got = zip_uint64_t(r);
                } else {
                    const zip_uint64_t off = part->at - part->head.size() - part->middle();
                    got = std::min(want, zip_uint64_t(part->tail.size()) - off);
                    std::memcpy(out + done, part->tail.data() + off, got);
                }
                done += got;
                part->at += got;
            }
            return zip_int64_t(done);
        }
        // Only the source entry needs closing; the rows file stays open for a later open.
        case ZIP_SOURCE_CLOSE:
            if (part->entry) zip_fclose(part->entry);
            part->entry = nullptr;
            return 0;
        // Only the uncompressed size is reported.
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
        // The commands answered; any other fails with ZIP_ER_OPNOTSUPP.
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&part->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Appends what pugixml prints to a string.
struct StringWriter final : pugi::xml_writer {
    // Lets pugixml print a row straight onto RowStream::buffer without a stream in between.
    explicit StringWriter(std::string& to) : target(to) {}
    void write(const void* data, size_t size) override {
        target.append(static_cast<const char*>(data), size);
    }
    std::string& target;
};

QString TableRefusal(const std::string& sheetName) {
    return QStringLiteral(
               "シート「%1」にはテーブルがあるため書き込めません。別のシートを指定してください。")
        .arg(FromUtf8(sheetName.c_str()));
}

// True when any tableParts element of the worksheet has a child; an empty tableParts does not
// count.
bool HasTable(const pugi::xml_node& ws) {
    for (pugi::xml_node parts : Children(ws, "tableParts"))
        if (parts.first_child()) return true;
    return false;
}

}  // namespace

// Example: (12, 28) gives "AB12", by the same conversion as ColumnLetters; column 0 gives no
// letters.
QString CellReference(int row, int column) {
    QString letters;
    for (int c = column; c > 0; c = (c - 1) / 26) letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters + QString::number(row);
}

// A part may be held as bytes (data), as a tree (xml) or only as an entry of sourceZip (inSource);
// bytes() and part() read a part on first use, and changed, removed and each tree's dirty flag
// decide at save whether a part is written from its tree, from its bytes, or copied from the
// source as stored.
struct Workbook::Impl {
    ~Impl() { clear(); }

    // Also the order save writes parts in, after the content types; putPart appends new names.
    std::vector<std::string> order;  // part names as found in the package
    // Parts held as bytes: new or changed ones, and those read for parsing
    // while they are parsed.
    std::map<std::string, QByteArray> data;
    // Parsed parts; a part found here is not read again.
    std::map<std::string, std::unique_ptr<XmlPart>> xml;
    // The package loaded from; a part nobody changes is copied across from
    // it as it is stored, without being read.
    zip_t* sourceZip = nullptr;
    // Where a source entry is, its uncompressed size, and its compression method, which save keeps
    // so the entry is copied without unpacking.
    struct Entry {
        zip_uint64_t index = 0, size = 0;
        zip_int32_t method = ZIP_CM_DEFAULT;
    };
    // The first entry of each name in the source archive.
    std::map<std::string, Entry> inSource;
    // changed: parts whose held bytes stand in place of the source's. removed: parts has() answers
    // as absent and save leaves out.
    std::set<std::string> changed, removed;
    // The main workbook part, taken from the package's root relationships; empty until load or
    // createNew succeeds.
    std::string workbookPath;
    std::vector<SheetRef> sheets;
    // Row index per sheet part, built by sheetRows.
    std::map<std::string, SheetRows> rowIndex;
    // Set once any formula is removed from a cell; save then drops the calculation chain.
    bool formulaReplaced = false;
    // The running beginRows run, or null.
    std::unique_ptr<RowStream> stream;
    // Worksheets written by streaming, by part name.
    std::map<std::string, std::unique_ptr<PartSource>> streamed;
    // Parts of the source whose head alone changes.
    std::map<std::string, std::unique_ptr<PartSource>> patched;
    // The shared string texts, read on the first call of sharedString.
    std::optional<std::vector<QString>> sharedStrings;

    void clear() {
        // The stream and the PartSources may hold entries of sourceZip open, so they go before it
        // is discarded.
        stream.reset();
        streamed.clear();
        patched.clear();
        order.clear();
        data.clear();
        xml.clear();
        // The source is only read, so it is closed without writing anything.
        if (sourceZip) zip_discard(sourceZip);
        sourceZip = nullptr;
        inSource.clear();
        changed.clear();
        removed.clear();
        workbookPath.clear();
        sheets.clear();
        rowIndex.clear();
        sharedStrings.reset();
        formulaReplaced = false;
    }

    // A removed part counts as absent even while its bytes or entry remain.
    bool has(const std::string& name) const {
        return !removed.count(name) && (data.count(name) || inSource.count(name));
    }

    void putPart(const std::string& name, const QByteArray& bytes) {
        // Names already known keep their place in the order.
        if (!data.count(name) && !inSource.count(name)) order.push_back(name);
        removed.erase(name);
        changed.insert(name);
        data[name] = bytes;
        // The old tree is dropped so the next part() parses these bytes.
        xml.erase(name);
    }

    // A part's bytes, read from the source package when not held.
    const QByteArray* bytes(const std::string& name, QString* error) {
        const QString partName = FromUtf8(name.c_str());
        // Held bytes win over the source entry.
        if (auto it = data.find(name); it != data.end() && !removed.count(name)) return &it->second;
        auto s = inSource.find(name);
        if (s == inSource.end() || removed.count(name)) {
            if (error) *error = QStringLiteral("ブックの部品「%1」がありません。").arg(partName);
            return nullptr;
        }
        QByteArray out;
        // The entry's uncompressed size, read in one call; anything short of it is a failure.
        out.resize(qsizetype(s->second.size));
        zip_file_t* f = zip_fopen_index(sourceZip, s->second.index, 0);
        const zip_int64_t got = f ? zip_fread(f, out.data(), s->second.size) : -1;
        if (f) zip_fclose(f);
        if (got != zip_int64_t(s->second.size)) {
            if (error)
                *error = QStringLiteral("ブックの部品「%1」が読めません：%2")
                             .arg(partName, FromUtf8(zip_strerror(sourceZip)));
            return nullptr;
        }
        // Kept in data so the next call does not read the archive again; part() drops them once an
        // unchanged part is parsed.
        return &(data[name] = out);
    }

    XmlPart* part(const std::string& name, QString* error) {
        auto it = xml.find(name);
        if (it != xml.end()) return it->second.get();
        const QByteArray* b = bytes(name, error);
        if (!b) return nullptr;
        auto p = std::make_unique<XmlPart>();
        // parse_ws_pcdata keeps text made only of blanks, such as a cell holding " ", and
        // parse_declaration keeps the XML declaration so it is written back.
        const pugi::xml_parse_result r = p->doc.load_buffer(
            b->constData(), size_t(b->size()),
            pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata);
        // The tree stands for the bytes from now on; an unchanged part is
        // copied from the source when saved.
        if (!changed.count(name)) data.erase(name);
        // On failure nothing is cached, so a later call reads and parses again.
        if (!r) {
            if (error)
                *error = QStringLiteral("ブックの部品「%1」が読めません：%2")
                             .arg(FromUtf8(name.c_str()), FromUtf8(r.description()));
            return nullptr;
        }
        return (xml[name] = std::move(p)).get();
    }

    // A part's tree put back into bytes, so that it can be read as a stream.
    void flatten(const std::string& name) {
        // Nothing to do for a part not parsed.
        auto it = xml.find(name);
        if (it == xml.end()) return;
        // A clean tree is dropped without serializing, since its bytes are still held or in the
        // source.
        if (it->second->dirty) {
            data[name] = DocumentBytes(it->second->doc);
            changed.insert(name);
        }
        xml.erase(it);
        // The row index pointed into the dropped tree.
        rowIndex.erase(name);
    }

    // Held bytes, changed or flattened, win over the source entry, as in bytes().
    bool openReader(const std::string& name, SheetReader& reader, bool keepRows, QString* error) {
        if (auto it = data.find(name); it != data.end())
            return reader.open(nullptr, 0, it->second, keepRows, error);
        auto s = inSource.find(name);
        if (s == inSource.end()) {
            if (error)
                *error =
                    QStringLiteral("ブックの部品「%1」がありません。").arg(FromUtf8(name.c_str()));
            return false;
        }
        return reader.open(sourceZip, s->second.index, QByteArray(), keepRows, error);
    }

    QString sharedString(int i) {
        if (!sharedStrings) {
            sharedStrings.emplace();
            // Only the first internal sharedStrings relationship is used; with none, or a part
            // that cannot be read, the table stays empty and every index gives "".
            for (const Rel& rel : rels(workbookPath)) {
                if (!EndsWith(rel.type, "/sharedStrings") || rel.external) continue;
                for (pugi::xml_node si : Children(root(rel.target, nullptr), "si"))
                    sharedStrings->push_back(StringItemText(si));
                break;
            }
        }
        // An index outside the table gives "".
        return i >= 0 && i < int(sharedStrings->size()) ? (*sharedStrings)[size_t(i)] : QString();
    }

    // What a cell shows: strings and numbers as stored, "" when empty.
    QString cellShown(const pugi::xml_node& c) {
        const std::string type = c.attribute("t").value();
        if (type == "inlineStr") return StringItemText(Child(c, "is"));
        const QString v = FromUtf8(Child(c, "v").text().get());
        // "s" is an index into the shared string table; any other type, number, boolean, error or
        // formula result, shows its value text unescaped.
        if (type == "s") return sharedString(v.toInt());
        return UnescapeCellText(v);
    }

    // Drops tabSelected from a sheet that is not parsed, reading no more of
    // it than its head.
    void dropTabSelected(const std::string& name);
    bool writeRow(QString* error);
    bool mergeOldRow(const std::string& text, int r, QString* error);
    bool passOldRow(const std::string& text, int r, QString* error);
    // One old row of the sheet being written, as its own document.
    bool parseOldRow(const std::string& text, int r, pugi::xml_document* doc, QString* error);
    bool flushBuffer(QString* error);

    // A null node when the part is missing or does not parse; callers that pass nullptr for error
    // take that as nothing there.
    pugi::xml_node root(const std::string& name, QString* error) {
        XmlPart* p = part(name, error);
        return p ? p->doc.document_element() : pugi::xml_node();
    }

    // Parts held only as bytes are tracked through changed instead.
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
        // A part without a relationships part has no relationships.
        if (!has(path)) return out;
        pugi::xml_node r = root(path, nullptr);
        for (pugi::xml_node n : Children(r, "Relationship")) {
            Rel rel;
            rel.id = n.attribute("Id").value();
            rel.type = n.attribute("Type").value();
            rel.external = std::string(n.attribute("TargetMode").value()) == "External";
            // External targets are kept as written, since they name no part of the package.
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
        // A part with no relationships yet first gets an empty relationships part.
        if (!has(path))
            putPart(path, QByteArray(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                     R"(<Relationships xmlns=")") +
                              kPackageRelNs + "\"/>");
        pugi::xml_node r = root(path, nullptr);
        // The id is one past the highest "rIdN" in use: with rId1 and rId3 it is rId4; ids of any
        // other form are passed over.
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
        // Example: from "xl/workbook.xml" the folder is "/xl", and the target
        // "xl/worksheets/sheet2.xml" is written as "worksheets/sheet2.xml".
        const QString rel = QDir(from).relativeFilePath(QString::fromStdString("/" + target));
        n.append_attribute("Target") = rel.toStdString().c_str();
        markDirty(path);
        return id;
    }

    // Registers a part's content type; part names in the content types carry a leading "/".
    void addOverride(const std::string& partName, const char* contentType) {
        pugi::xml_node types = root("[Content_Types].xml", nullptr);
        pugi::xml_node o = types.append_child((PrefixOf(types) + "Override").c_str());
        o.append_attribute("PartName") = ("/" + partName).c_str();
        o.append_attribute("ContentType") = contentType;
        markDirty("[Content_Types].xml");
    }

    // Rebuilds sheets from the workbook's sheets list, matching each sheet's r:id to the workbook
    // relationships. A sheet whose relationship is missing or external keeps an empty path and is
    // no worksheet, but still takes its place, so numbering follows the list.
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
            // A sheet without an id attribute gives "", which matches no relationship.
            auto it = byId.find(RelId(s).value());
            if (it != byId.end() && !it->second.external) {
                ref.path = it->second.target;
                ref.worksheet = EndsWith(it->second.type, "/worksheet") && has(ref.path);
            }
            sheets.push_back(ref);
        }
        return true;
    }

    // Parses the sheet on first use, refuses sheets with tables, and indexes its rows; later calls
    // return the same index until the tree is replaced.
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
        if (HasTable(ws)) {
            if (error) *error = TableRefusal(ref.name);
            return nullptr;
        }
        SheetRows& rows = rowIndex[ref.path];
        // A worksheet without sheetData gets one at its place.
        rows.sheetData = ChildInOrder(ws, "sheetData", kWorksheetOrder);
        // Rows and cells may leave their position implied; give every one
        // its reference so that they can be found and kept in order.
        int r = 0;
        // Example: rows r="4" and then one without r: the second becomes 5 and gets r="5"; in it,
        // cells "A5" and then one without r: the second becomes column 2 and gets "B5".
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

    // Finds row r, or with create adds it at its place: lower_bound gives the first row after r,
    // so with rows 2 and 7 a new row 5 goes in before row 7.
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
        // Cells are taken to be in column order; the first cell past column c is where a new one
        // goes in.
        pugi::xml_node after;
        for (pugi::xml_node n : Children(row, "c")) {
            const int col = ColumnNumber(n.attribute("r").value(), nullptr);
            if (col == c) return n;
            if (col > c) {
                after = n;
                break;
            }
        }
        // Without create a missing cell gives a null node and the row is not touched.
        if (!create) return {};
        // A span hint that no longer covers the row's cells is worse than none.
        row.remove_attribute("spans");
        const std::string name = PrefixOf(row) + "c";
        pugi::xml_node n =
            after ? row.insert_child_before(name.c_str(), after) : row.append_child(name.c_str());
        n.append_attribute("r") = Utf8(CellReference(r, c)).c_str();
        return n;
    }

    // The workbook's styles part, made when there is none: styles.xml beside the workbook part,
    // "xl/styles.xml" for "xl/workbook.xml", registered by relationship and content type.
    std::string stylesPath() {
        for (const Rel& r : rels(workbookPath))
            if (EndsWith(r.type, "/styles") && !r.external && has(r.target)) return r.target;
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
        // Existing entries are compared by their serialized text.
        const std::string want = Serialized(candidate);
        const std::vector<pugi::xml_node> items = Children(list, Local(candidate.name()));
        for (size_t i = 0; i < items.size(); ++i)
            if (Serialized(items[i]) == want) return int(i);
        // The copy goes last, so its index is the old number of entries: with three fonts and no
        // match the new one is 3 and count becomes 4.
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

    // Candidate entries are built in this throwaway document and copied into the style sheet only
    // when no equal entry exists, so formatting a sheet again reuses the same indexes.
    pugi::xml_document scratch;
    pugi::xml_node fonts = ChildInOrder(st, "fonts", kStylesOrder);
    pugi::xml_node bold;
    // The heading font copies font 0, the workbook's default, and adds bold, so its size and
    // typeface stay.
    if (pugi::xml_node base = Child(fonts, "font")) {
        bold = scratch.append_copy(base);
        if (!Child(bold, "b")) bold.prepend_child((p + "b").c_str());
    } else {
        // A style sheet without fonts gets an empty font 0 first, then this bold 11-point one, so
        // cells on the default font are not made bold.
        bold = el(scratch, "font");
        el(bold, "b");
        el(bold, "sz").append_attribute("val") = 11;
        FindOrAppend(fonts, el(scratch, "font"));  // font 0 stays the plain one
    }
    const int boldFont = FindOrAppend(fonts, bold);

    pugi::xml_node borders = ChildInOrder(st, "borders", kStylesOrder);
    // Border 0 is the default of every style entry, so an empty one is put first when there is
    // none, and thin then gets index 1 or later.
    if (Children(borders, "border").empty()) {
        pugi::xml_node none = el(scratch, "border");
        for (const char* side : {"left", "right", "top", "bottom", "diagonal"}) el(none, side);
        FindOrAppend(borders, none);
    }
    // Thin lines on the four sides, each with colour indexed 64, and an empty diagonal.
    pugi::xml_node thin = el(scratch, "border");
    for (const char* side : {"left", "right", "top", "bottom"}) {
        pugi::xml_node e = el(thin, side);
        e.append_attribute("style") = "thin";
        el(e, "color").append_attribute("indexed") = 64;
    }
    el(thin, "diagonal");
    const int thinBorder = FindOrAppend(borders, thin);

    // xfId points at cellStyleXfs entry 0, so it is written only when that entry exists.
    const bool haveCellStyle = !Children(Child(st, "cellStyleXfs"), "xf").empty();
    pugi::xml_node xfs = ChildInOrder(st, "cellXfs", kStylesOrder);
    // An empty cellXfs gets a plain entry 0 first, so the new styles do not become the default of
    // every cell.
    if (Children(xfs, "xf").empty()) {
        pugi::xml_node plain = el(scratch, "xf");
        for (const char* a : {"numFmtId", "fontId", "fillId", "borderId"})
            plain.append_attribute(a) = 0;
        FindOrAppend(xfs, plain);
    }
    // Both styles have thin borders and top alignment; the heading uses the bold font, the body
    // font 0 with wrapped text.
    auto makeXf = [&](int font, bool body) {
        pugi::xml_node xf = el(scratch, "xf");
        xf.append_attribute("numFmtId") = 0;
        xf.append_attribute("fontId") = font;
        xf.append_attribute("fillId") = 0;
        xf.append_attribute("borderId") = thinBorder;
        if (haveCellStyle) xf.append_attribute("xfId") = 0;
        // Font 0 is the default, so applyFont is set only for the bold one.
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
        // Old ranges are spread out column by column: min="2" max="4" width="9" gives columns 2, 3
        // and 4, each with width 9 and its other attributes. Ranges are cut to 1..kMaxColumn.
        const int lo = std::max(1, col.attribute("min").as_int());
        const int hi = std::min(kMaxColumn, col.attribute("max").as_int());
        for (int k = lo; k <= hi; ++k) byColumn[k] = attrs;
        cols.remove_child(col);
    }
    // Only columns 1..widths.size() get new widths; entries of later columns keep theirs.
    for (int c = 1; c <= lastColumn; ++c) {
        auto& attrs = byColumn[c];
        std::erase_if(attrs, [](const auto& a) {
            return a.first == "width" || a.first == "customWidth" || a.first == "bestFit";
        });
        // Two characters of room, held between 6 and 60, plus 0.625: a width of 10 gives 12.625, 0
        // gives 6.625 and 100 gives 60.625.
        const double w = std::clamp(widths[size_t(c - 1)] + 2, 6, 60) + 0.625;
        attrs.emplace_back("width", QString::number(w).toStdString());
        attrs.emplace_back("customWidth", "1");
    }
    // Neighbouring columns with equal attributes in equal order become one range again: columns 1
    // to 3 all at 12.625 with nothing else give one col with min 1 and max 3.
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
// A moved-from Workbook holds no Impl; only assigning to it or destroying it is valid.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

// Drops whatever was loaded and puts the six parts of a blank workbook in place as changed parts,
// with no source archive behind them.
void Workbook::createNew() {
    d->clear();
    d->putPart("[Content_Types].xml", kNewContentTypes);
    d->putPart("_rels/.rels", kNewRootRels);
    d->putPart("xl/workbook.xml", kNewWorkbook);
    d->putPart("xl/_rels/workbook.xml.rels", kNewWorkbookRels);
    d->putPart("xl/styles.xml", kNewStyles);
    d->putPart("xl/worksheets/sheet1.xml", kNewSheet);
    d->workbookPath = "xl/workbook.xml";
    // The workbook relationships are already in place, so Sheet1 resolves to a worksheet.
    d->readSheets(nullptr);
}

bool Workbook::load(const QString& path, QString* error) {
    d->clear();
    // The message used for every file that is not a readable workbook.
    const QString notBook =
        QStringLiteral("「%1」は Excel ブック (.xlsx) ではありません。").arg(path);
    if (!QFileInfo(path).isFile()) {
        if (error) *error = QStringLiteral("ファイル「%1」が見つかりません。").arg(path);
        return false;
    }
    int code = 0;
    // Opened read-only; the archive stays open as sourceZip until clear.
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za) {
        if (error) {
            // A file that is no zip archive, or an inconsistent one, is reported as not a
            // workbook; other failures give libzip's message.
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
    // Only the list of parts is read now; a part's bytes when it is needed.
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        // Each entry must have a name and size, no encryption and a compression method libzip can
        // unpack; otherwise the whole load fails and the archive is closed.
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE) ||
            ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) ||
            ((st.valid & ZIP_STAT_COMP_METHOD) &&
             !zip_compression_method_supported(st.comp_method, 0))) {
            if (error) *error = notBook + QStringLiteral("（%1）").arg(FromUtf8(zip_strerror(za)));
            zip_discard(za);
            d->clear();
            return false;
        }
        // With two entries of one name the first is kept.
        if (d->inSource.count(st.name)) continue;
        d->order.emplace_back(st.name);
        d->inSource[st.name] = {
            zip_uint64_t(i), st.size,
            (st.valid & ZIP_STAT_COMP_METHOD) ? zip_int32_t(st.comp_method) : ZIP_CM_DEFAULT};
    }
    d->sourceZip = za;

    QString why;
    // The workbook is the internal target of a root relationship whose type ends in
    // "/officeDocument"; with several, the last one wins.
    if (d->has("[Content_Types].xml")) {
        for (const Impl::Rel& r : d->rels(""))
            if (EndsWith(r.type, "/officeDocument") && !r.external) d->workbookPath = r.target;
    }
    // A package without such a relationship, without readable content types, or whose workbook
    // part does not read as a workbook is refused and everything is cleared.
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

// Adds an empty worksheet after the existing sheets and returns its 1-based number.
int Workbook::addSheet() {
    pugi::xml_node wb = d->root(d->workbookPath, nullptr);
    // Beside the existing worksheets, under a file name not yet taken.
    std::string folder = "xl/worksheets/";
    // The new part goes into the folder of the first worksheet, or xl/worksheets/ when there is
    // none.
    for (const SheetRef& s : d->sheets)
        if (s.worksheet) {
            folder = s.path.substr(0, s.path.rfind('/') + 1);
            break;
        }
    std::string path;
    // The first free file name: with sheet1.xml and sheet2.xml taken, sheet3.xml.
    for (int k = 1; path.empty() || d->has(path); ++k)
        path = folder + "sheet" + std::to_string(k) + ".xml";
    d->putPart(path, kNewSheet);
    const std::string id = d->addRel(d->workbookPath, kWorksheetType, path);
    d->addOverride(path, kWorksheetContent);

    // Taken names are compared case-folded, and the new sheetId is one past the highest in use.
    QStringList taken;
    int sheetId = 0;
    for (const SheetRef& s : d->sheets) {
        taken << FromUtf8(s.name.c_str()).toCaseFolded();
        sheetId = std::max(sheetId, s.node.attribute("sheetId").as_int());
    }
    QString name;
    // Starts at one past the number of sheets and counts up: with sheets "Sheet1" and "sheet3",
    // "Sheet3" is taken once case is ignored, so "Sheet4" is used.
    for (int k = int(d->sheets.size()) + 1; name.isEmpty() || taken.contains(name.toCaseFolded());
         ++k)
        name = QStringLiteral("Sheet%1").arg(k);

    pugi::xml_node list = ChildInOrder(wb, "sheets", kWorkbookOrder);
    pugi::xml_node s = list.append_child((PrefixOf(wb) + "sheet").c_str());
    s.append_attribute("name") = Utf8(name).c_str();
    s.append_attribute("sheetId") = sheetId + 1;
    // The relationships namespace may be bound to any prefix, or not yet at all.
    std::string prefix;
    // The last xmlns declaration bound to kRelNs names the prefix; when none is bound, r is
    // declared on the workbook element.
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
    // The list is read again so the new sheet gets its SheetRef.
    d->readSheets(nullptr);
    return sheetCount();
}

bool Workbook::setCell(int sheet, int row, int column, const QString& text, QString* error) {
    // Rows and columns are 1-based and must lie within the sheet's limits.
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
    // Its rows are in a file now; a cell set in the tree would come twice.
    if (d->streamed.count(path) || (d->stream && d->stream->path == path)) {
        if (error) *error = QStringLiteral("シート%1は行ごとに書き込まれています。").arg(sheet);
        return false;
    }
    // Empty text creates nothing: with no row or cell there, there is nothing to clear.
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
    // The value, formula and inline string are removed; other children and the style attribute s
    // stay.
    for (pugi::xml_node n = c.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        const std::string name = Local(n.name());
        if (name == "f") d->formulaReplaced = true;
        if (name == "f" || name == "v" || name == "is") c.remove_child(n);
        n = next;
    }
    c.remove_attribute("t");
    d->markDirty(path);
    // An emptied cell without a style is removed; one with a style stays, empty, so its formatting
    // is kept. The row stays even with no cells left.
    if (text.isEmpty()) {
        if (!c.attribute("s")) r.remove_child(c);
        return true;
    }
    c.append_attribute("t") = "inlineStr";
    const std::string p = PrefixOf(c);
    pugi::xml_node t = c.append_child((p + "is").c_str()).append_child((p + "t").c_str());
    // Keeps leading and trailing blanks of the text.
    t.append_attribute("xml:space") = "preserve";
    // Cut to kMaxCellText UTF-16 units before escaping.
    t.text().set(Utf8(EscapeCellText(text.left(kMaxCellText))).c_str());
    return true;
}

// Reads a cell as Impl::cellShown does, but without its cache: the shared string part is looked up
// on every call. Out-of-range positions, missing sheets and empty cells give "".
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

// Creates every cell from A1 to (lastRow, lastColumn), gives row 1 the heading style and the rest
// the body style, and sets each column's width from its widest line. Nothing is done when lastRow
// or lastColumn is below 1.
bool Workbook::autoFormat(int sheet, int lastRow, int lastColumn, QString* error) {
    SheetRows* s = d->sheetRows(sheet, error);
    if (!s) return false;
    if (lastRow < 1 || lastColumn < 1) return true;
    int headXf = 0, bodyXf = 0;
    if (!d->formatStyles(&headXf, &bodyXf, error)) return false;

    // Width per column: the display width of the longest line in any of its cells.
    std::vector<int> widths(size_t(lastColumn), 0);
    for (int r = 1; r <= lastRow; ++r) {
        pugi::xml_node row = d->row(*s, r, true);
        for (int c = 1; c <= lastColumn; ++c) {
            pugi::xml_node cell = d->cell(row, r, c, true);
            cell.remove_attribute("s");
            // Any earlier style of the cell is replaced.
            cell.append_attribute("s") = r == 1 ? headXf : bodyXf;
            for (const QString& line : cellText(sheet, r, c).split(u'\n'))
                widths[size_t(c - 1)] = std::max(widths[size_t(c - 1)], DisplayWidth(line));
        }
    }
    // Column widths go on the worksheet element, the parent of sheetData.
    Impl::SetWidths(s->sheetData.parent(), widths);
    d->markDirty(d->sheets[size_t(sheet - 1)].path);
    return true;
}

// Freezes row 1 in the sheet's first view: a pane split below row 1 whose scrolling part starts at
// A2, with the selection there.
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
    // Old panes and selections go, and topLeftCell too, so the view starts at the top; within the
    // view the pane has to come before the selection.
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
    // Only sheetView occurrences before the first "sheetData" in the text are looked at, since the
    // views come before the rows.
    const qsizetype end = xml.indexOf("sheetData");
    for (qsizetype at = xml.indexOf("sheetView"); at > 0 && (end < 0 || at < end);
         at = xml.indexOf("sheetView", at + 9)) {
        // The match must be the whole element name, preceded by '<' or a prefix colon and followed
        // by a blank, '/' or '>'. In "<sheetViews><sheetView tabSelected="1">" the first hit is
        // skipped because 's' follows it, and the second is taken.
        const char before = xml[at - 1];
        const char after = at + 9 < xml.size() ? xml[at + 9] : '>';
        if ((before != '<' && before != ':') || !(after == ' ' || after == '\t' || after == '\r' ||
                                                  after == '\n' || after == '/' || after == '>'))
            continue;
        // The tag runs to the next '>'; only this first sheetView is considered.
        const qsizetype close = xml.indexOf('>', at);
        if (close < 0) return false;
        static const QRegularExpression attribute(
            QStringLiteral("\\s+tabSelected\\s*=\\s*(\"[^\"]*\"|'[^']*')"));
        const QString tag = QString::fromUtf8(xml.mid(at, close - at));
        const QRegularExpressionMatch m = attribute.match(tag);
        // A view without tabSelected: nothing to change.
        if (!m.hasMatch()) return false;
        // The attribute is cut out with the blanks before it, and the tag written back in place.
        const QString kept = tag.left(m.capturedStart()) + tag.mid(m.capturedEnd());
        xml.replace(at, close - at, kept.toUtf8());
        return true;
    }
    return false;
}

}  // namespace

// Makes sheet the active tab and the only selected one. A hidden sheet is accepted and left as it
// is.
bool Workbook::activate(int sheet, QString* error) {
    if (sheet < 1 || sheet > sheetCount()) {
        if (error) *error = QStringLiteral("シート%1はありません。").arg(sheet);
        return false;
    }
    // A hidden sheet cannot be the one shown.
    if (d->sheets[size_t(sheet - 1)].hidden) return true;
    pugi::xml_node wb = d->root(d->workbookPath, error);
    if (!wb) return false;
    // The first workbook view gets activeTab as a 0-based index.
    pugi::xml_node views = ChildInOrder(wb, "bookViews", kWorkbookOrder);
    pugi::xml_node view = Child(views, "workbookView");
    if (!view) view = views.append_child((PrefixOf(wb) + "workbookView").c_str());
    view.remove_attribute("activeTab");
    view.append_attribute("activeTab") = sheet - 1;
    // firstSheet, the first tab shown in the tab bar, is dropped when it lies past the active tab,
    // so that tab can be seen.
    if (view.attribute("firstSheet").as_int() > sheet - 1) view.remove_attribute("firstSheet");
    d->markDirty(d->workbookPath);
    // Only one tab may stay selected, or the sheets would be grouped.
    for (int i = 1; i <= sheetCount(); ++i) {
        // Sheets without a part are skipped.
        const SheetRef& ref = d->sheets[size_t(i - 1)];
        if (ref.path.empty() || !d->has(ref.path)) continue;
        // Other sheets not yet parsed lose tabSelected through their bytes, so a large sheet is
        // not parsed only for that.
        if (i != sheet && !d->xml.count(ref.path)) {
            d->dropTabSelected(ref.path);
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
        // A worksheet without a view gets one so the active sheet can be marked.
        if (!sv && ref.worksheet) {
            sv = ChildInOrder(root, "sheetViews", kWorksheetOrder)
                     .append_child((PrefixOf(root) + "sheetView").c_str());
            sv.append_attribute("workbookViewId") = 0;
        }
        if (!sv) continue;
        // Any old tabSelected goes first, so the attribute is there once and first.
        sv.remove_attribute("tabSelected");
        sv.prepend_attribute("tabSelected") = 1;
        d->markDirty(ref.path);
    }
    return true;
}

// True when any cell of the sheet has a value, an inline string or a formula. A streamed sheet is
// taken to have values without looking.
bool Workbook::hasValues(int sheet) const {
    if (sheet < 1 || sheet > sheetCount()) return false;
    const SheetRef& ref = d->sheets[size_t(sheet - 1)];
    if (!ref.worksheet) return false;
    if (d->streamed.count(ref.path)) return true;
    // A parsed sheet is searched in its tree.
    if (d->xml.count(ref.path)) {
        SheetRows* s = d->sheetRows(sheet, nullptr);
        if (!s) return false;
        for (const auto& [r, row] : s->rows)
            for (pugi::xml_node c : Children(row, "c"))
                if (Child(c, "v") || Child(c, "is") || Child(c, "f")) return true;
        return false;
    }
    // Row by row, so asking about a large sheet does not load it whole.
    SheetReader scan;
    if (!d->openReader(ref.path, scan, true, nullptr)) return false;
    std::string rowText;
    int number = 0;
    while (scan.next(&rowText, &number, nullptr) > 0) {
        pugi::xml_document doc;
        // Rows that do not parse are passed over.
        if (!doc.load_buffer(rowText.data(), rowText.size())) continue;
        for (pugi::xml_node c : Children(doc.document_element(), "c"))
            if (Child(c, "v") || Child(c, "is") || Child(c, "f")) return true;
    }
    return false;
}

// For a part held as bytes the attribute is dropped in them. For one only in the source, the start
// of the entry up to "sheetData" is read, changed and kept as the head of a patched PartSource; at
// save the rest is copied from the source after the bytes read here.
void Workbook::Impl::dropTabSelected(const std::string& name) {
    if (auto it = data.find(name); it != data.end()) {
        if (DropTabSelected(it->second)) changed.insert(name);
        return;
    }
    auto s = inSource.find(name);
    // A part already patched has been handled.
    if (s == inSource.end() || patched.count(name)) return;
    zip_file_t* f = zip_fopen_index(sourceZip, s->second.index, 0);
    if (!f) return;
    // The sheet views come before the rows.
    QByteArray head;
    char chunk[16384];
    zip_int64_t got;
    // Read in 16 KiB chunks until the text so far holds "sheetData", or the entry ends.
    while (!head.contains("sheetData") && (got = zip_fread(f, chunk, sizeof chunk)) > 0)
        head.append(chunk, qsizetype(got));
    zip_fclose(f);
    // Example: an entry of 1,000,000 bytes with two chunks read gives skip 32768 and restBytes
    // 967232, whatever the changed head's length.
    const auto consumed = zip_uint64_t(head.size());
    // Nothing is patched when the first view had no tabSelected.
    if (!DropTabSelected(head)) return;
    auto part = std::make_unique<PartSource>();
    part->head.assign(head.constData(), size_t(head.size()));
    part->archive = sourceZip;
    part->index = s->second.index;
    part->skip = consumed;
    part->restBytes = s->second.size - consumed;
    patched[name] = std::move(part);
}

// True when rows can be written to sheet by streaming: no run going, a worksheet not streamed yet,
// with no rows and no table.
bool Workbook::canStream(int sheet) {
    if (d->stream || sheet < 1 || sheet > sheetCount()) return false;
    const SheetRef& ref = d->sheets[size_t(sheet - 1)];
    if (!ref.worksheet || d->streamed.count(ref.path)) return false;
    // A parsed sheet is checked in its tree.
    if (d->xml.count(ref.path)) {
        SheetRows* s = d->sheetRows(sheet, nullptr);
        return s && s->rows.empty();
    }
    SheetReader scan;
    // Reading stops as soon as a row starts; with no rows the reader reaches the end, so the
    // skeleton is the whole part and its table parts can be checked.
    if (!d->openReader(ref.path, scan, false, nullptr) || !scan.seekRow(nullptr) ||
        scan.rowsSeen() > 0)
        return false;
    pugi::xml_document doc;
    const std::string skeleton = scan.skeleton();
    return doc.load_buffer(skeleton.data(), skeleton.size()) && !HasTable(doc.document_element());
}

// Starts a streaming run on sheet for rows of columns cells; appendRow or mergeRow then add rows
// 1, 2, ... in order, and endRows finishes the sheet.
bool Workbook::beginRows(int sheet, int columns, bool autoFormat, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (d->stream) return fail(QStringLiteral("前の行の書き込みが終わっていません。"));
    if (columns < 1 || columns > kMaxColumn)
        return fail(QStringLiteral("列の数 %1 はシートの範囲を超えています。").arg(columns));
    if (sheet < 1 || sheet > sheetCount())
        return fail(QStringLiteral("シート%1はありません。").arg(sheet));
    const SheetRef& ref = d->sheets[size_t(sheet - 1)];
    const QString sheetName = FromUtf8(ref.name.c_str());
    if (!ref.worksheet)
        return fail(QStringLiteral("シート「%1」はワークシートではないため書き込めません。")
                        .arg(sheetName));
    // A sheet whose rows already sit in a file cannot be streamed again.
    if (d->streamed.count(ref.path))
        return fail(QStringLiteral("シート%1には行ごとに書き込めません。").arg(sheet));

    // A table's header row must match its column names; changing cells
    // under it behind its back leaves a workbook that needs repair. Tables
    // hang on the sheet's relationships, so this is known before its rows.
    for (const Impl::Rel& r : d->rels(ref.path))
        if (EndsWith(r.type, "/table")) return fail(TableRefusal(ref.name));

    // The sheet is read as a stream, its old rows merged one at a time.
    d->flatten(ref.path);
    QString why;
    auto st = std::make_unique<RowStream>();
    // The reader keeps the old rows so they can be merged with the new ones.
    st->old = std::make_unique<SheetReader>();
    // The head is read before any row, so the sheet's prefix is known for the rows written.
    if (!d->openReader(ref.path, *st->old, true, &why) || !st->old->seekHead(&why))
        return fail(QStringLiteral("シート「%1」が読めません：%2").arg(sheetName, why));
    st->sheet = sheet;
    st->path = ref.path;
    st->autoFormat = autoFormat;
    st->px = st->old->prefix();
    // The rows go to a temporary file in the system's temporary folder, which is removed with its
    // QTemporaryFile.
    st->file =
        std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/qlt-rows-XXXXXX"));
    if (!st->file->open())
        return fail(QStringLiteral("一時ファイルを作れません：%1").arg(st->file->errorString()));
    // The styles are made before any row, so every row written can carry their indexes.
    if (autoFormat && !d->formatStyles(&st->headXf, &st->bodyXf, error)) return false;
    for (int c = 1; c <= columns; ++c) st->letters.push_back(ColumnLetters(c));
    st->widths.assign(size_t(columns), 0);
    // Room for one flush's worth of rows, the 1 MiB at which writeRow flushes.
    st->buffer.reserve(1 << 20);
    d->stream = std::move(st);
    return true;
}

// Writes the next row from cells in column order. Columns past the end of cells get "", so old
// cells there are cleared; cells past the column count are ignored. Example: three columns and
// cells {"a"} give "a", "", "".
bool Workbook::appendRow(const QStringList& cells, QString* error) {
    RowStream* st = d->stream.get();
    if (!st) {
        if (error) *error = QStringLiteral("行の書き込みが始まっていません。");
        return false;
    }
    static const QString empty;
    st->given.assign(st->letters.size(), &empty);
    for (size_t c = 0; c < st->given.size() && c < size_t(cells.size()); ++c)
        st->given[c] = &cells[qsizetype(c)];
    return d->writeRow(error);
}

bool Workbook::mergeRow(const std::vector<std::optional<QString>>& cells, QString* error) {
    RowStream* st = d->stream.get();
    if (!st) {
        if (error) *error = QStringLiteral("行の書き込みが始まっていません。");
        return false;
    }
    static const QString empty;
    // With mergeRow a missing value (nullopt) keeps the old cell as it is, while columns past the
    // vector's end get "" and are cleared, as with appendRow.
    st->given.assign(st->letters.size(), &empty);
    for (size_t c = 0; c < st->given.size() && c < cells.size(); ++c)
        st->given[c] = cells[c] ? &*cells[c] : nullptr;
    return d->writeRow(error);
}

// Appends the buffered rows to the temporary file and counts them in written, which becomes the
// length of the rows between head and tail at save.
bool Workbook::Impl::flushBuffer(QString* error) {
    RowStream* st = stream.get();
    std::string& out = st->buffer;
    if (out.empty()) return true;
    if (st->file->write(out.data(), qint64(out.size())) != qint64(out.size())) {
        if (error)
            *error =
                QStringLiteral("一時ファイルに書き込めません：%1").arg(st->file->errorString());
        return false;
    }
    st->written += out.size();
    out.clear();
    return true;
}

bool Workbook::Impl::parseOldRow(const std::string& text, int r, pugi::xml_document* doc,
                                 QString* error) {
    // parse_ws_pcdata keeps cell texts made only of blanks.
    const pugi::xml_parse_result parsed =
        doc->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (parsed) return true;
    if (error)
        *error = QStringLiteral("シート「%1」の%2行目が読めません：%3")
                     .arg(FromUtf8(sheets[size_t(stream->sheet - 1)].name.c_str()))
                     .arg(r)
                     .arg(FromUtf8(parsed.description()));
    return false;
}

// An old row after the written block, kept; its cells get the references
// they may leave implied.
bool Workbook::Impl::passOldRow(const std::string& text, int r, QString* error) {
    RowStream* st = stream.get();
    pugi::xml_document doc;
    if (!parseOldRow(text, r, &doc, error)) return false;
    pugi::xml_node row = doc.document_element();
    // An old row may leave its number implied; it gets the number the reader gave it.
    bool implied = !row.attribute("r");
    if (implied) row.append_attribute("r") = r;
    int c = 0;
    for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        if (!IsElement(cell, "c")) continue;
        const int col = ColumnNumber(cell.attribute("r").value(), nullptr);
        c = col > 0 ? col : c + 1;
        if (col <= 0) {
            implied = true;
            cell.remove_attribute("r");
            cell.append_attribute("r") = Utf8(CellReference(r, c)).c_str();
        }
        st->cover(r, c);
    }
    // The row is printed again only when a reference was added; otherwise its text is copied as
    // read.
    if (implied) {
        StringWriter w(st->buffer);
        row.print(w, "", pugi::format_raw);
    } else {
        st->buffer += text;
    }
    return true;
}

// An old row inside the written block: given texts replace the cells,
// everything else in the row stays.
bool Workbook::Impl::mergeOldRow(const std::string& rowText, int r, QString* error) {
    RowStream* st = stream.get();
    pugi::xml_document doc;
    if (!parseOldRow(rowText, r, &doc, error)) return false;
    pugi::xml_node row = doc.document_element();
    if (!row.attribute("r")) row.append_attribute("r") = r;
    const std::string p = PrefixOf(row);
    // Old cells with their column numbers, in row order, missing references filled in.
    std::vector<std::pair<int, pugi::xml_node>> cells;
    int at = 0;
    for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
        if (!IsElement(cell, "c")) continue;
        const int col = ColumnNumber(cell.attribute("r").value(), nullptr);
        at = col > 0 ? col : at + 1;
        if (col <= 0) {
            cell.remove_attribute("r");
            cell.append_attribute("r") = Utf8(CellReference(r, at)).c_str();
        }
        cells.emplace_back(at, cell);
    }
    size_t next = 0;  // first old cell at or after the column in hand
    for (size_t k = 0; k < st->letters.size(); ++k) {
        // next moves past old cells left of column c, so each column is found in one pass over the
        // row.
        const int c = int(k) + 1;
        while (next < cells.size() && cells[next].first < c) ++next;
        pugi::xml_node cell =
            next < cells.size() && cells[next].first == c ? cells[next].second : pugi::xml_node();
        // A new cell goes before the next old cell to its right, keeping column order.
        const auto create = [&] {
            // A span hint that no longer covers the row's cells is worse than none.
            row.remove_attribute("spans");
            const std::string name = p + "c";
            pugi::xml_node n = next < cells.size()
                                   ? row.insert_child_before(name.c_str(), cells[next].second)
                                   : row.append_child(name.c_str());
            n.append_attribute("r") = (st->letters[k] + std::to_string(r)).c_str();
            return n;
        };
        QString shown;
        // A given text replaces the cell's value, formula and type; a column given nullptr keeps
        // its old cell untouched.
        if (const QString* given = st->given[k]) {
            const QString text = given->left(kMaxCellText);
            if (cell) {
                // The cell holding a shared or array formula defines it for
                // other cells too; overwriting it would leave them pointing at nothing.
                for (pugi::xml_node f = cell.first_child(); f; f = f.next_sibling()) {
                    if (!IsElement(f, "f")) continue;
                    const std::string_view kind = f.attribute("t").as_string();
                    if ((kind == "shared" || kind == "array") && f.attribute("ref")) {
                        if (error)
                            *error =
                                QStringLiteral(
                                    "セル %1 "
                                    "は他のセルと共有する数式を持つため書き込めません。別のシー"
                                    "トを指定してください。")
                                    .arg(CellReference(r, c));
                        return false;
                    }
                }
                for (pugi::xml_node n = cell.first_child(); n;) {
                    pugi::xml_node after = n.next_sibling();
                    const bool formula = IsElement(n, "f");
                    formulaReplaced = formulaReplaced || formula;
                    if (formula || IsElement(n, "v") || IsElement(n, "is")) cell.remove_child(n);
                    n = after;
                }
                cell.remove_attribute("t");
                // An emptied cell with no style, outside autoFormat, is removed; erasing it from
                // cells too keeps next pointing at the cell after it.
                if (text.isEmpty() && !st->autoFormat && !cell.attribute("s")) {
                    row.remove_child(cell);
                    cells.erase(cells.begin() + qsizetype(next));
                    continue;
                }
            } else if (!text.isEmpty() || st->autoFormat) {
                cell = create();
            } else {
                continue;
            }
            // An empty text leaves the cell without a value, kept for its style.
            if (!text.isEmpty()) {
                cell.append_attribute("t") = "inlineStr";
                pugi::xml_node t =
                    cell.append_child((p + "is").c_str()).append_child((p + "t").c_str());
                t.append_attribute("xml:space") = "preserve";
                t.text().set(Utf8(EscapeCellText(text)).c_str());
            }
            shown = text;
        } else if (st->autoFormat) {
            if (!cell) cell = create();
            // A cell kept as it was still shows its old text, which counts for the width.
            shown = cellShown(cell);
        }
        if (st->autoFormat) {
            cell.remove_attribute("s");
            cell.append_attribute("s") = r == 1 ? st->headXf : st->bodyXf;
            st->widen(k, shown);
        }
    }
    // Every cell of the row counts toward the dimension, also those past the written columns.
    for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling())
        if (IsElement(cell, "c")) st->cover(r, ColumnNumber(cell.attribute("r").value(), nullptr));
    StringWriter w(st->buffer);
    row.print(w, "", pugi::format_raw);
    return true;
}

bool Workbook::Impl::writeRow(QString* error) {
    RowStream* st = stream.get();
    // A row past the sheet's last row is refused; the message names column 1.
    if (st->row >= kMaxRow) {
        if (error)
            *error = QStringLiteral("セルの位置 (%1行, %2列) はシートの範囲を超えています。")
                         .arg(st->row + 1)
                         .arg(1);
        return false;
    }
    // Example: old rows 2 and 5, three rows written. Row 1: old row 2 is read and held, and row 1
    // is new. Row 2: the held row matches and is merged. Row 3: old row 5 is read and held, and
    // row 3 is new. endRows then passes row 5 on. Old rows rise strictly, so none is ever skipped.
    const int r = ++st->row;
    // The old row of this number, if the sheet has one.
    if (!st->oldDone && st->oldNumber < r) {
        QString why;
        const int got = st->old->next(&st->oldXml, &st->oldNumber, &why);
        if (got < 0) {
            if (error)
                *error = QStringLiteral("シート「%1」が読めません：%2")
                             .arg(FromUtf8(sheets[size_t(st->sheet - 1)].name.c_str()), why);
            return false;
        }
        st->oldDone = got == 0;
        if (st->oldDone) st->oldNumber = 0;
        // merged is set once the sheet is found to have had any row.
        st->merged = st->merged || got > 0;
    }
    if (st->oldNumber == r) {
        st->oldNumber = 0;
        if (!mergeOldRow(st->oldXml, r, error)) return false;
    } else {
        const std::string rowNo = std::to_string(r);
        // Only added with autoFormat: row 1 gets the heading style, every later row the body
        // style.
        const std::string style = " s=\"" + std::to_string(r == 1 ? st->headXf : st->bodyXf) + '"';
        const std::string& px = st->px;
        std::string& out = st->buffer;
        out += '<';
        out += px;
        out += "row r=\"";
        out += rowNo;
        out += "\">";
        for (size_t c = 0; c < st->letters.size(); ++c) {
            const QString* given = st->given[c];
            const QString text = given ? given->left(kMaxCellText) : QString();
            // Empty cells are left out unless they carry a format.
            if (text.isEmpty() && !st->autoFormat) continue;
            st->cover(r, int(c) + 1);
            out += '<';
            out += px;
            out += "c r=\"";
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
            out += " t=\"inlineStr\"><";
            out += px;
            out += "is><";
            out += px;
            out += blank(text.front()) || blank(text.back()) ? "t xml:space=\"preserve\">" : "t>";
            // AppendCellXml gives the same text as EscapeCellText followed by XML escaping,
            // straight from UTF-8.
            AppendCellXml(out, text.toUtf8());
            out += "</";
            out += px;
            out += "t></";
            out += px;
            out += "is></";
            out += px;
            out += "c>";
            if (st->autoFormat) st->widen(c, text);
        }
        out += "</";
        out += px;
        out += "row>";
    }
    // The buffer goes to the file once it holds 1 MiB.
    return st->buffer.size() < (1u << 20) || flushBuffer(error);
}

bool Workbook::endRows(QString* error) {
    RowStream* st = d->stream.get();
    if (!st) {
        if (error) *error = QStringLiteral("行の書き込みが始まっていません。");
        return false;
    }
    // Old rows below the written block stay as they are.
    if (st->oldNumber > 0 && !d->passOldRow(st->oldXml, st->oldNumber, error)) return false;
    const QString sheetName = FromUtf8(d->sheets[size_t(st->sheet - 1)].name.c_str());
    QString why;
    // The remaining old rows follow in their order, and the buffer is flushed at 1 MiB as in
    // writeRow.
    while (!st->oldDone) {
        int r = 0;
        const int got = st->old->next(&st->oldXml, &r, &why);
        if (got < 0) {
            if (error) *error = QStringLiteral("シート「%1」が読めません：%2").arg(sheetName, why);
            return false;
        }
        st->oldDone = got == 0;
        if (st->oldDone) break;
        st->merged = true;
        if (!d->passOldRow(st->oldXml, r, error) ||
            (st->buffer.size() >= (1u << 20) && !d->flushBuffer(error)))
            return false;
    }
    // The sheet without its rows becomes its tree again.
    auto skeleton = std::make_unique<XmlPart>();
    // The skeleton is the sheet with sheetData emptied of rows.
    const std::string text = st->old->skeleton();
    const pugi::xml_parse_result parsed = skeleton->doc.load_buffer(
        text.data(), text.size(),
        pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata);
    if (!parsed) {
        if (error)
            *error = QStringLiteral("シート「%1」が読めません：%2")
                         .arg(sheetName, FromUtf8(parsed.description()));
        return false;
    }
    // A table found in the sheet itself is refused as well, though beginRows checked only the
    // relationships.
    if (HasTable(skeleton->doc.document_element())) {
        if (error) *error = TableRefusal(d->sheets[size_t(st->sheet - 1)].name);
        return false;
    }
    // Dirty so it is serialized at save; it replaces any earlier tree of the part.
    skeleton->dirty = true;
    d->xml[st->path] = std::move(skeleton);
    // The index is built again from the skeleton, which has no rows.
    d->rowIndex.erase(st->path);
    // Every row must be in the file before its size is taken.
    if (!d->flushBuffer(error)) return false;
    if (!st->file->flush()) {
        if (error)
            *error =
                QStringLiteral("一時ファイルに書き込めません：%1").arg(st->file->errorString());
        return false;
    }
    SheetRows* s = d->sheetRows(st->sheet, error);
    if (!s) return false;
    pugi::xml_node ws = s->sheetData.parent();
    // Widths and the frozen heading are set only when at least one row was written.
    if (st->autoFormat && st->row > 0) {
        Impl::SetWidths(ws, st->widths);
        if (!freezeHeading(st->sheet, error)) return false;
    }
    if (pugi::xml_node dim = Child(ws, "dimension")) {
        const int cols = int(st->letters.size());
        QString ref;
        // A sheet without old rows spans A1 to the last written row and column, three columns and
        // ten rows giving "A1:C10" even when trailing cells are empty; a sheet that had rows spans
        // the bounds kept by cover, a single cell giving just its reference and no cells giving
        // A1.
        if (!st->merged)
            ref = st->row == 0 ? QStringLiteral("A1")
                               : CellReference(1, 1) + u':' + CellReference(st->row, cols);
        else if (!st->minRow)
            ref = QStringLiteral("A1");
        else if (st->minRow == st->maxRow && st->minCol == st->maxCol)
            ref = CellReference(st->minRow, st->minCol);
        else
            ref = CellReference(st->minRow, st->minCol) + u':' +
                  CellReference(st->maxRow, st->maxCol);
        dim.attribute("ref").set_value(Utf8(ref).c_str());
    }
    // The rows go where this mark is when the part is written.
    s->sheetData.append_child(pugi::node_comment).set_value("qlt-rows");
    // Dirty so save builds head and tail from the tree.
    d->markDirty(st->path);
    auto part = std::make_unique<PartSource>();
    // The rows file moves to the PartSource; the run ends, and another may begin.
    part->rows = std::move(st->file);
    part->rowBytes = st->written;
    d->streamed[st->path] = std::move(part);
    d->stream.reset();
    return true;
}

bool Workbook::save(const QString& path, QString* error) const {
    if (d->workbookPath.empty()) {
        if (error) *error = QStringLiteral("保存するブックがありません。");
        return false;
    }
    // A sheet halfway through its rows would be saved without them.
    if (d->stream) {
        if (error) *error = QStringLiteral("行の書き込みが終わっていません。");
        return false;
    }
    // Dimensions of the sheets written to follow their rows.
    for (auto& [sheetPath, rows] : d->rowIndex) {
        // Only sheets parsed, changed and not streamed; streamed ones got their dimension in
        // endRows.
        auto it = d->xml.find(sheetPath);
        if (it == d->xml.end() || !it->second->dirty || d->streamed.count(sheetPath)) continue;
        pugi::xml_node dim = Child(rows.sheetData.parent(), "dimension");
        if (!dim) continue;
        // Example: cells at B2 and D5 give "B2:D5", a single cell B2 gives "B2", no cells give
        // "A1". Rows without cells do not count.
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
    if (d->formulaReplaced) {
        // The calculation chain lists formula cells; one that lists a cell
        // without a formula makes the file need repair. It is rebuilt when missing.
        for (const Impl::Rel& r : d->rels(d->workbookPath)) {
            if (!EndsWith(r.type, "/calcChain") || r.external) continue;
            // The chain part is left out, and its relationship and content type override are
            // removed.
            d->removed.insert(r.target);
            const std::string relsPath = RelsPathFor(d->workbookPath);
            pugi::xml_node rels = d->root(relsPath, nullptr);
            for (pugi::xml_node n : Children(rels, "Relationship"))
                if (r.id == n.attribute("Id").value()) rels.remove_child(n);
            d->markDirty(relsPath);
            pugi::xml_node types = d->root("[Content_Types].xml", nullptr);
            for (pugi::xml_node n : Children(types, "Override"))
                if ("/" + r.target == n.attribute("PartName").value()) types.remove_child(n);
            d->markDirty("[Content_Types].xml");
        }
    }
    // Parts whose tree changed; the buffers must live until the package is closed.
    std::map<std::string, QByteArray> out;
    // Streamed sheets are left to the next loop.
    for (const auto& [name, part] : d->xml)
        if (part->dirty && !d->streamed.count(name)) out[name] = DocumentBytes(part->doc);
    // The streamed sheet's tree is saved whole and cut at the mark: head before it, tail after.
    // Without the mark the whole text is head and the tail is empty.
    for (auto& [name, part] : d->streamed) {
        std::ostringstream text;
        d->xml[name]->doc.save(text, "", pugi::format_raw, pugi::encoding_utf8);
        const std::string all = text.str();
        const std::string mark = "<!--qlt-rows-->";
        const auto at = all.find(mark);
        part->head = all.substr(0, at);
        part->tail = at == std::string::npos ? std::string() : all.substr(at + mark.size());
    }

    const QFileInfo target(path);
    // The temporary file sits beside the target under a hidden name, so the final rename stays
    // within one folder.
    QTemporaryFile tmp(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                       QStringLiteral(".XXXXXX"));
    if (!tmp.open()) {
        if (error)
            *error = QStringLiteral("「%1」に書き込めません：%2").arg(path, tmp.errorString());
        return false;
    }
    const QString tmpPath = tmp.fileName();
    // Closed so libzip can create the archive over it by path.
    tmp.close();
    int code = 0;
    // ZIP_TRUNCATE makes libzip start from an empty archive on that file.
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
    // Only parts still present are written; removed ones are left out.
    for (const std::string& n : d->order)
        if (n != names[0] && d->has(n)) names.push_back(n);
    for (const std::string& n : names) {
        if (!ok) break;
        zip_int64_t index = -1;
        // A name ending in "/" is a folder entry.
        if (!n.empty() && n.back() == '/') {
            ok = zip_dir_add(za, n.substr(0, n.size() - 1).c_str(), ZIP_FL_ENC_UTF_8) >= 0;
        } else if (auto sp = d->streamed.find(n); sp != d->streamed.end()) {
            // A streamed sheet: head, rows file and tail through PartSourceRead.
            zip_source_t* src = zip_source_function(za, PartSourceRead, sp->second.get());
            index = src ? zip_file_add(za, n.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            ok = index >= 0;
            if (src && !ok) zip_source_free(src);
            // The fastest level: the sheet is most of the package and
            // stronger levels save little on this markup.
            if (ok) ok = zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) == 0;
        } else if (auto pp = d->patched.find(n); pp != d->patched.end() && !out.count(n)) {
            // A patched sheet, unless its tree changed as well, in which case the tree's bytes are
            // written.
            zip_source_t* src = zip_source_function(za, PartSourceRead, pp->second.get());
            index = src ? zip_file_add(za, n.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            ok = index >= 0;
            if (src && !ok) zip_source_free(src);
            if (ok) ok = zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) == 0;
        } else {
            zip_source_t* src = nullptr;
            auto tree = out.find(n);
            auto held = d->data.find(n);
            auto stored = d->inSource.find(n);
            // A changed tree wins, then held bytes that are changed or new, then the source entry
            // copied as stored.
            if (tree != out.end()) {
                src = zip_source_buffer(za, tree->second.constData(),
                                        zip_uint64_t(tree->second.size()), 0);
            } else if (held != d->data.end() &&
                       (d->changed.count(n) || stored == d->inSource.end())) {
                src = zip_source_buffer(za, held->second.constData(),
                                        zip_uint64_t(held->second.size()), 0);
            } else if (stored != d->inSource.end()) {
                src = zip_source_zip(za, d->sourceZip, stored->second.index, 0, 0, -1);
            }
            index = src ? zip_file_add(za, n.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            ok = index >= 0;
            if (src && !ok) zip_source_free(src);
            // With its own method kept, a part taken from the source is
            // copied as it is stored, without unpacking it.
            if (ok && tree == out.end() && held == d->data.end() && stored != d->inSource.end())
                ok = zip_set_file_compression(za, zip_uint64_t(index), stored->second.method, 0) ==
                     0;
        }
        if (!ok) why = FromUtf8(zip_strerror(za));
    }
    // zip_close writes the whole archive and only now reads every source.
    if (ok && zip_close(za) != 0) {
        ok = false;
        why = FromUtf8(zip_strerror(za));
    }
    if (!ok && za) zip_discard(za);
    if (ok) {
        // An existing target's permissions go to the new file.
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
            // The data is forced to disk before the rename.
            ok = ::fsync(f.handle()) == 0;
            if (!ok) why = QStringLiteral("ディスクへの書き出しに失敗しました。");
        }
    }
    // rename replaces the target in one step.
    if (ok && std::rename(QFile::encodeName(tmpPath).constData(),
                          QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        ok = false;
        why = FromUtf8(std::strerror(errno));
    }
    // On any failure the temporary file is removed and the target is left as it was.
    if (!ok) {
        QFile::remove(tmpPath);
        if (error) *error = QStringLiteral("「%1」に書き込めません：%2").arg(path, why);
    }
    return ok;
}

}  // namespace qlt::xlsx
