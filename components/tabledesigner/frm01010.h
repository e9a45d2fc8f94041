#pragma once

#include <QList>
#include <QWidget>

#include "schemaapply.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qlt {
class SpreadGrid;
namespace db {
class Connection;
}
}  // namespace qlt

namespace qlt::tabledesigner {

// The data tables and the columns of one of them. Every edit stays in the
// two grids until 更新 applies them all at once; 終了 drops them.
class Frm01010 final : public QWidget {
    Q_OBJECT
public:
    Frm01010(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
             const QString& pSheetName, const QString& pVer, QWidget* parent = nullptr);

    ~Frm01010() override;

    bool load();
    bool SetSSField(int row);
    void CreateKey();
    void CreateFld(int row);
    // Applies the staged tables and columns (更新).
    bool FuncUpdate();

    // What the grids hold, as the apply takes it.
    QList<StagedTable> stagedTables() const;
    QList<StagedField> stagedFields() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool fillTables();
    void cmdTblAdd_Click();
    void cmdTblDel_Click();
    void cmdFldAdd_Click();
    void cmdFldDel_Click();
    void cmdUpDown_Click(int index);
    void txtTbl_LostFocus();
    void txtFld_LostFocus();
    void showTable(int row);
    void setBoxText(QLineEdit* box, const QString& text);
    void setFieldRow(int row);
    int lastEmptyRow(SpreadGrid* grid, int col) const;

    db::Connection& control_;
    db::Connection& data_;
    // Stored name of the table the field grid was filled for.
    QString fieldsOf_;
    bool fieldsValid_ = false;
    // Our own moves of the active row are never refused.
    bool moving_ = false;
    bool checking_ = false;

    QLabel* lblTitle;
    QLabel* Label3;
    QLineEdit* txtTbl;
    SpreadGrid* SSTbl;
    QPushButton* cmdTblAdd;
    QPushButton* cmdTblDel;
    QLabel* Label4;
    QLineEdit* txtFld;
    SpreadGrid* SSFld;
    QPushButton* cmdFldAdd;
    QPushButton* cmdFldDel;
    QPushButton* cmdUpDown[2];
    QPlainTextEdit* Text1;
    QProgressBar* pro;
    QPushButton* cmdOK;
    QPushButton* cmdEnd;
};

}  // namespace qlt::tabledesigner
