#pragma once

#include <QDateTime>
#include <QHash>
#include <QWidget>
#include <functional>

#include "recordstore.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qlt {
class SpreadGrid;
namespace db {
class Connection;
}
}  // namespace qlt

namespace qlt::search {

// The record editor: the rows a search found, one of them in a column of
// edit fields, with adding, correcting and deleting rows.
class Frm08105 final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxFields = 45;

    Frm08105(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
             const QString& pSheetName, const QString& pVer, QWidget* parent = nullptr);

    // Window start: fields and grid columns, stored column widths, centring.
    bool load();

    SpreadGrid* grid() const { return SS; }
    bool SetFieldsName();
    void ShowRow(int row);
    QString GetChangedFields(int row) const;
    bool FuncInsert();
    bool FuncUpdate();
    bool FuncDelete();

    // Tests fix the clock.
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    bool confirmDrop(const QString& question) const;
    void moveTo(int row);

    RecordStore store_;
    int columnCount_ = 0;
    // Moves made by the editor itself are not user row changes.
    bool ownMove_ = false;
    std::function<QDateTime()> clock_;

    QLabel* lblTitle;
    SpreadGrid* SS;
    QLabel* lbl[kMaxFields + 1] = {};
    QLineEdit* txt[kMaxFields + 1] = {};
    QCheckBox* chkMode;
    QPlainTextEdit* Text1;
    QPushButton* cmdNew;
    QPushButton* cmdUpd;
    QPushButton* cmdDel;
    QPushButton* cmdEnd;
};

}  // namespace qlt::search
