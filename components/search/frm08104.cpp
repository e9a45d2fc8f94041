/*
 * Search window for one data table, made of a ConditionPanel and buttons to search, re-extract and
 * close. load fills the panel with the columns from RecordStore and with the mail types, then
 * centres the window. A search builds a SearchStatement from the panel and streams the matching
 * rows from the store into the grid of a Frm08105 editor. The editor is created on demand, shown
 * when rows were found and deleted otherwise. Re-extraction collects the ID values of the matches
 * and hands them to DlgReextract together with the columns after the first five. Errors are shown
 * to the user and the method returns false.
 */
#include "frm08104.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "dlgreextract.h"
#include "formsupport.h"
#include "frm08105.h"
#include "messages.h"
#include "searchdates.h"
#include "spreadgrid.h"
#include "widgetroutines.h"

namespace qlt::search {

namespace {

// Column name handed to searchRows together with the typeName callback.
const QString kMailType = QStringLiteral("メールの種類");

}  // namespace

// store_ works on the same two connections and the same table as the window.
Frm08104::Frm08104(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
                   const QString& pSheetName, const QString& pVer, QWidget* parent)
    : QWidget(parent),
      control_(controlDb),
      data_(dataDb),
      table_(tableName),
      sheetName_(pSheetName),
      ver_(pVer),
      store_(controlDb, dataDb, tableName) {
    lblTitle = SetUpComponentWindow(this, QStringLiteral("frm08104"), tableName, pSheetName, pVer);

    // The panel starts with no columns; load fills them in.
    conditions_ = new ConditionPanel({}, this);

    cmdFind =
        Named(new QPushButton(QStringLiteral("データ検索 (&F)"), this), QStringLiteral("cmdFind"));
    cmdEnd = Named(new QPushButton(QStringLiteral("終了 (&Q)"), this), QStringLiteral("cmdEnd"));
    cmdRe = Named(new QPushButton(QStringLiteral("保管メールから再振分 (&R)..."), this),
                  QStringLiteral("cmdRe"));
    cmdRe->setToolTip(
        QStringLiteral("検索で見つかる行の項目を、保管したメールから今の振分で取り出し直します。"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdRe);
    buttons->addStretch();
    buttons->addWidget(cmdFind);
    buttons->addWidget(cmdEnd);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addWidget(conditions_, 1);
    layout->addLayout(buttons);
    resize(820, 640);

    connect(cmdFind, &QPushButton::clicked, this, [this] { cmdFind_Click(); });
    connect(cmdEnd, &QPushButton::clicked, this, &QWidget::close);
    connect(cmdRe, &QPushButton::clicked, this, [this] { FuncReextract(); });
}

// Field names come before mail types; if either fails, the window stays uncentred and load returns
// false.
bool Frm08104::load() {
    if (!SetFieldsName()) return false;
    if (!cboAddItem()) return false;
    CentreOnScreen(this);
    return true;
}

bool Frm08104::SetFieldsName() {
    Error e;
    QStringList columns;
    if (!store_.columns(&columns, &e)) {
        ShowErr(e);
        return false;
    }
    return conditions_->SetFieldsName(columns);
}

// The mail type list is read from the control connection for this table.
bool Frm08104::cboAddItem() { return conditions_->cboAddItem(control_, table_); }

std::optional<SearchStatement> Frm08104::searchStatement() {
    return conditions_->searchStatement(table_);
}

// The editor is created and loaded only once and is reused until it is deleted. The grid starts at
// 500 rows and grows by 500 each time the row count reaches a multiple of 500, then is cut to the
// exact count. For 1200 rows it grows to 1000 at row 500 and to 1500 at row 1000, then is set to
// 1200.
bool Frm08104::FuncSerch() {
    const std::optional<SearchStatement> s = searchStatement();
    if (!s) return false;
    if (!editor_) {
        editor_ = new Frm08105(control_, data_, table_, sheetName_, ver_, this);
        editor_->load();
    }
    SpreadGrid* ss = editor_->grid();
    SpreadModel* model = ss->spreadModel();
    ss->setMaxRows(500);
    Error e;
    QStringList columns;
    // Few mail types, many rows: each type's name is looked up once.
    QHash<int, QString> typeNames;
    // A NULL mail type shows as a single space. Each ID's name is read from the panel's mail type
    // box only the first time it appears.
    const auto typeName = [&](const QString& stored) {
        if (stored.isNull()) return QStringLiteral(" ");
        const int id = stored.toInt();
        auto it = typeNames.constFind(id);
        if (it == typeNames.cend())
            it = typeNames.insert(id, GetItemDataText(conditions_->mailTypeBox(), id));
        return *it;
    };
    int r = 0;
    const auto fill = [&](const RecordStore::RowTexts& row) {
        // Headers are set at the first row, by which point searchRows has filled columns.
        if (r == 0) {
            const int cols = int(columns.size());
            ss->setMaxCols(cols);
            for (int j = 1; j <= cols; ++j) ss->setHeaderText(j, columns[j - 1]);
        }
        ++r;
        if (r % 500 == 0) ss->setMaxRows(ss->maxRows() + 500);
        model->setRowCells(r, row.text, row.ends);
    };
    // The grid hears of the rows once, when they are all there.
    model->beginFill();
    const bool ok = store_.searchRows(*s, &columns, kMailType, typeName, fill, &e);
    // With no rows the grid is left as it is, because the editor is deleted anyway.
    if (ok && r > 0) ss->setMaxRows(r);
    // endFill runs even after a failure, so every beginFill is matched.
    model->endFill();
    if (!ok) {
        ShowErr(e);
        return false;
    }
    if (r == 0) {
        ShowWarn(QStringLiteral("検索条件に該当するデータが存在しません。"));
        return false;
    }
    return true;
}

// The ID column's position is found from the first row, once columns is known. Without an ID
// column no IDs are collected and the "no data" message is shown.
bool Frm08104::FuncReextract() {
    const std::optional<SearchStatement> s = searchStatement();
    if (!s) return false;
    Error e;
    QStringList columns, ids;
    int idColumn = -1;
    const auto collect = [&](const QVariantList& values) {
        if (idColumn < 0) idColumn = int(columns.indexOf(QStringLiteral("ID")));
        // An index past the end of values yields an invalid QVariant, which collects an empty
        // string.
        if (idColumn >= 0) ids << values.value(idColumn).toString();
    };
    // The wait cursor covers only the search; RestoreCursor undoes it before any message appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = store_.search(*s, &columns, collect, &e);
    RestoreCursor();
    if (!ok) {
        ShowErr(e);
        return false;
    }
    if (ids.isEmpty()) {
        ShowMessage(QStringLiteral("検索条件に当てはまるデータがありません。"));
        return false;
    }
    QStringList all;
    if (!store_.columns(&all, &e)) {
        ShowErr(e);
        return false;
    }
    // The first five columns come from the header, not from rules.
    reextract::DlgReextract dialog(control_, data_, table_, all.mid(5), this);
    dialog.setRows(ids);
    dialog.exec();
    return true;
}

// editor_ is a QPointer, so it turns null once the editor is deleted here or deletes itself on
// close.
void Frm08104::cmdFind_Click() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool found = FuncSerch();
    RestoreCursor();
    if (found) {
        // Modal over the search window; it deletes itself when closed, so the
        // next search starts with a fresh editor.
        editor_->show();
    } else if (editor_) {
        // After the delete, editor_ reads null and the next search creates a new editor.
        delete editor_;
    }
}

}  // namespace qlt::search
