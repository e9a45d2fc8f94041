#pragma once

#include <QWidget>

#include "mailtypestore.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qlt {
class SpreadGrid;
namespace db {
class Connection;
}
}  // namespace qlt

namespace qlt::mailtypes {

// The mail types of one data table: how an incoming mail is recognised as
// belonging to it, by an address of the sender or recipient or by text in
// the subject.
class Frm08101 final : public QWidget {
    Q_OBJECT
public:
    Frm08101(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
             const QString& pSheetName, const QString& pVer, QWidget* parent = nullptr);

    bool load();
    void ShowRow(int row);
    bool CheckInput();
    bool FuncInsert();
    bool FuncUpdate();
    bool FuncDelete();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void setMode(bool byAddress);
    void dropUnsavedNew();

    MailTypeStore store_;
    qint64 unsavedNew_ = 0;  // made by 新規, not yet saved

    QLabel* lblTitle;
    SpreadGrid* SS;
    QLineEdit* txtGyo;
    QRadioButton* optF[2];
    QGroupBox* fra[2];
    QLineEdit* txtMAddr;
    QRadioButton* opt[2];
    QLineEdit* txtSubject;
    QPushButton* cmdNew;
    QPushButton* cmdUpd;
    QPushButton* cmdDel;
    QPushButton* cmdEnd;
};

}  // namespace qlt::mailtypes
