#pragma once

// Reads and makes workbooks with openpyxl, a reader independent of ours.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace pyxlsx {

// A Python that has openpyxl (the system one first); "" when there is none.
inline QString Interpreter() {
    static const QString found = [] {
        for (const QString& p : {QStringLiteral("/usr/bin/python3"),
                                 QStandardPaths::findExecutable(QStringLiteral("python3"))}) {
            if (p.isEmpty()) continue;
            QProcess pr;
            pr.start(p, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
            if (pr.waitForFinished(60000) && pr.exitStatus() == QProcess::NormalExit &&
                pr.exitCode() == 0)
                return p;
        }
        return QString();
    }();
    return found;
}

// Runs script with args; its standard output, or nothing on failure.
inline QByteArray Run(const QString& script, const QStringList& args) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.py"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(script.toUtf8());
    f.close();
    QProcess pr;
    pr.start(Interpreter(), QStringList{file} + args);
    if (!pr.waitForFinished(120000) || pr.exitCode() != 0) {
        qWarning().noquote() << pr.readAllStandardError();
        return {};
    }
    return pr.readAllStandardOutput();
}

// Everything the checks look at, per sheet name: "cells" (reference →
// value), "bold", "italic", "thin" (references), "freeze", "widths"
// (column letter → width); and "sheets" (names in order), "active".
inline QJsonObject Dump(const QString& path) {
    static const char* const script = R"(
import json, sys, openpyxl
from openpyxl.utils import get_column_letter
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "active": wb.active.title}
for ws in wb.worksheets:
    s = {"cells": {}, "bold": [], "italic": [], "thin": [], "freeze": ws.freeze_panes,
         "widths": {}}
    for d in ws.column_dimensions.values():
        if d.customWidth and d.min:
            for i in range(d.min, d.max + 1):
                s["widths"][get_column_letter(i)] = d.width
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                s["cells"][c.coordinate] = c.value
            if c.font is not None and c.font.b:
                s["bold"].append(c.coordinate)
            if c.font is not None and c.font.i:
                s["italic"].append(c.coordinate)
            if c.border is not None and c.border.top.style == "thin":
                s["thin"].append(c.coordinate)
    out[ws.title] = s
print(json.dumps(out, ensure_ascii=False))
)";
    return QJsonDocument::fromJson(Run(QString::fromUtf8(script), {path})).object();
}

}  // namespace pyxlsx
