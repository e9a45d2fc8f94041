/*
 * Dialog for re-extracting values from stored mail over rows of one data table. The user ticks the
 * columns to redo and picks either a range of registration dates or, after setRows, a fixed list
 * of rows, and chooses whether hand-edited rows may be overwritten. FuncPreview builds a
 * mail::ReextractRequest from those inputs, has mail::PreviewReextract compute the changes and
 * lists them. FuncUpdate hands exactly those changes to mail::ApplyReextract. 書き換え is enabled only
 * by a preview with changes to apply, and any change of input clears the preview.
 */
#include "dlgreextract.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "formsupport.h"
#include "messages.h"

namespace qlt::reextract {

namespace {

// Null shows as （空） so it differs from an empty string. CRLF becomes ⏎ so a value of several lines
// fits one cell: "a\r\nb" shows as a⏎b.
QString Shown(const QVariant& v) {
    if (v.isNull()) return QStringLiteral("（空）");
    return db::BindableValue(v).toString().replace(QStringLiteral("\r\n"), QStringLiteral("⏎"));
}

}  // namespace

DlgReextract::DlgReextract(db::Connection& controlDb, db::Connection& dataDb, const QString& table,
                           const QStringList& columns, QWidget* parent)
    : QDialog(parent), control_(controlDb), data_(dataDb), table_(table) {
    setObjectName(QStringLiteral("DlgReextract"));
    setWindowTitle(QStringLiteral("保管したメールから再振分"));
    lstCols = Named(new QListWidget(this), QStringLiteral("lstCols"));
    for (const QString& c : columns) {
        // Each column becomes a checkable item that starts unchecked, so nothing is redone until
        // the user ticks it.
        auto* item = new QListWidgetItem(c, lstCols);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    lstCols->setMaximumHeight(140);
    // The range defaults to the last month up to today.
    dtFrom =
        Named(new QDateEdit(QDate::currentDate().addMonths(-1), this), QStringLiteral("dtFrom"));
    dtTo = Named(new QDateEdit(QDate::currentDate(), this), QStringLiteral("dtTo"));
    for (QDateEdit* d : {dtFrom, dtTo}) {
        d->setLocale(DateLocale());
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    }
    chkOver =
        Named(new QCheckBox(QStringLiteral("手で修正した行（更新日時あり）も書き換える"), this),
              QStringLiteral("chkOver"));
    cmdPre =
        Named(new QPushButton(QStringLiteral("プレビュー (&P)"), this), QStringLiteral("cmdPre"));
    SS = Named(new QTableWidget(0, 4, this), QStringLiteral("SS"));
    SS->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("項目"),
                                   QStringLiteral("今の値"), QStringLiteral("新しい値")});
    SS->horizontalHeader()->setStretchLastSection(true);
    SS->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lblSum = Named(new QLabel(this), QStringLiteral("lblSum"));
    lblSum->setWordWrap(true);
    cmdUpd =
        Named(new QPushButton(QStringLiteral("書き換え (&U)"), this), QStringLiteral("cmdUpd"));
    cmdEnd = Named(new QPushButton(QStringLiteral("閉じる (&Q)"), this), QStringLiteral("cmdEnd"));
    cmdUpd->setEnabled(false);

    fraRange = new QWidget(this);
    auto* range = new QHBoxLayout(fraRange);
    range->setContentsMargins(0, 0, 0, 0);
    range->addWidget(new QLabel(QStringLiteral("登録日："), fraRange));
    range->addWidget(dtFrom);
    range->addWidget(new QLabel(QStringLiteral("～"), fraRange));
    range->addWidget(dtTo);
    range->addStretch();
    lblRows = Named(new QLabel(this), QStringLiteral("lblRows"));
    lblRows->setVisible(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdUpd);
    buttons->addWidget(cmdEnd);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("振分をやり直す項目："), this));
    layout->addWidget(lstCols);
    layout->addWidget(fraRange);
    layout->addWidget(lblRows);
    layout->addWidget(chkOver);
    layout->addWidget(cmdPre, 0, Qt::AlignLeft);
    layout->addWidget(SS, 1);
    layout->addWidget(lblSum);
    layout->addLayout(buttons);
    resize(760, 600);

    // A preview is applied only as it was shown.
    const auto stale = [this] {
        changes_.clear();
        SS->setRowCount(0);
        lblSum->clear();
        cmdUpd->setEnabled(false);
    };
    connect(lstCols, &QListWidget::itemChanged, this, stale);
    connect(dtFrom, &QDateEdit::dateChanged, this, stale);
    connect(dtTo, &QDateEdit::dateChanged, this, stale);
    connect(chkOver, &QCheckBox::toggled, this, stale);
    connect(cmdPre, &QPushButton::clicked, this, [this] { FuncPreview(); });
    connect(cmdUpd, &QPushButton::clicked, this, [this] { FuncUpdate(); });
    connect(cmdEnd, &QPushButton::clicked, this, &QDialog::reject);
}

// A list of IDs takes the place of the date range: when rowIds_ is not empty, FuncPreview sends
// these IDs and ignores both dates.
void DlgReextract::setRows(const QStringList& rowIds) {
    rowIds_ = rowIds;
    fraRange->setVisible(false);
    lblRows->setVisible(true);
    lblRows->setText(QStringLiteral("検索で見つかった %1 行が対象です。").arg(rowIds.size()));
}

bool DlgReextract::FuncPreview() {
    mail::ReextractRequest request;
    request.table = table_;
    for (int i = 0; i < lstCols->count(); ++i)
        if (lstCols->item(i)->checkState() == Qt::Checked)
            request.columns << lstCols->item(i)->text();
    if (request.columns.isEmpty()) {
        ShowMessage(QStringLiteral("振分をやり直す項目を選んでください。"));
        return false;
    }
    if (!rowIds_.isEmpty()) {
        request.rowIds = rowIds_;
    } else if (dtFrom->date() > dtTo->date()) {
        ShowMessage(QStringLiteral("登録日の範囲が正しくありません。"));
        return false;
    } else {
        // Runs from 00:00 on the first day to 23:59:59 on the last, so choosing the same day for
        // both covers that whole day.
        request.from = QDateTime(dtFrom->date(), QTime(0, 0));
        request.to = QDateTime(dtTo->date(), QTime(23, 59, 59));
    }
    request.overwriteEdited = chkOver->isChecked();
    mail::ReextractPreview preview;
    Error e;
    // The wait cursor is restored before any error is shown.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = mail::PreviewReextract(control_, data_, request, &preview, &e);
    RestoreCursor();
    if (!ok) {
        ShowErr(e);
        return false;
    }
    changes_ = preview.changes;
    // The overwrite setting is kept with the changes, so the update uses the same one the preview
    // was built with.
    overwrite_ = request.overwriteEdited;
    SS->setRowCount(int(changes_.size()));
    for (int i = 0; i < changes_.size(); ++i) {
        const mail::CellChange& c = changes_[i];
        const QStringList texts = {
            c.rowId.trimmed(), c.column, Shown(c.oldValue),
            Shown(c.newValue) +
                (c.handEdited ? QStringLiteral("（手で修正済みのため変更しません）") : QString())};
        for (int k = 0; k < 4; ++k) {
            auto* item = new QTableWidgetItem(texts[k]);
            // Hand-edited cells are still listed but greyed and marked as unchanged.
            // changesToApply, not the number of rows listed, decides whether 書き換え is enabled.
            if (c.handEdited) item->setForeground(Qt::gray);
            SS->setItem(i, k, item);
        }
    }
    QString sum = QStringLiteral("%1 行を調べました。%2 個の値が変わります。")
                      .arg(preview.rowsRead)
                      .arg(preview.changesToApply());
    if (preview.editedRowsKept > 0)
        sum += QStringLiteral("手で修正した %1 行はそのままにします。").arg(preview.editedRowsKept);
    if (preview.rowsWithoutMail > 0)
        sum += QStringLiteral("%1 行はメールが保管されていません。").arg(preview.rowsWithoutMail);
    lblSum->setText(sum);
    cmdUpd->setEnabled(preview.changesToApply() > 0);
    return true;
}

bool DlgReextract::FuncUpdate() {
    int written = 0;
    Error e;
    // On failure the previewed changes are kept, so the update can be tried again.
    if (!mail::ApplyReextract(data_, table_, changes_, overwrite_, &written, &e)) {
        ShowErr(e);
        return false;
    }
    ShowMessage(QStringLiteral("%1 個の値を書き換えました。").arg(written), MsgIcon::Information);
    // After a successful write the preview is cleared and the button disabled, so the same changes
    // cannot be applied twice.
    changes_.clear();
    SS->setRowCount(0);
    lblSum->clear();
    cmdUpd->setEnabled(false);
    return true;
}

}  // namespace qlt::reextract
