#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

#include "sheetexport.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace qlt::db {
class Connection;
}
namespace qlt::search {
class ConditionPanel;
}

namespace qlt::exporter {

// The export window: the rows of one data table that meet the search
// conditions, written with the chosen columns into a sheet of a workbook.
class Frm01002 final : public QWidget {
    Q_OBJECT
public:
    Frm01002(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
             const QString& pSheetName, const QString& pVer, QWidget* parent = nullptr);

    // Window start: columns, mail types, placement; failures are already reported.
    bool load();

    bool SetFieldsName();
    bool cboAddItem();

    // Shows the written workbook to the user; by default in the desktop's
    // spreadsheet application. False when nothing could open it. Tests
    // replace it.
    using OpenWorkbook = std::function<bool(const QString& path)>;
    void setOpenWorkbook(OpenWorkbook open) { openWorkbook_ = std::move(open); }

    // The workbook path as the export uses it: absolute paths unchanged,
    // others below UserFileFolder().
    static QString FullPath(const QString& typed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cmdFilelds_Click(int index);
    void cmdUpDown_Click(int index);
    void cmdLook_Click();
    void cmdExcel_Click();

    db::Connection& control_;
    db::Connection& data_;
    QString table_;
    OpenWorkbook openWorkbook_;

    QLabel* lblTitle;
    QLabel* Label1;
    QLineEdit* txtFPath;
    QPushButton* cmdLook;
    QRadioButton* optSheet[2];
    QLineEdit* txtSheet;
    QLabel* Label2;
    QListWidget* lstFields;
    QPushButton* cmdUpDown[2];
    QPushButton* cmdFilelds[2];
    QLabel* Label3;
    search::ConditionPanel* conditions_;
    QCheckBox* chkAuto;
    QPushButton* cmdExcel;
    QPushButton* cmdEnd;
};

}  // namespace qlt::exporter
