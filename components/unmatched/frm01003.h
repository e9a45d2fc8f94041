#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <array>

#include "unmatchedstore.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace qlt {
class SpreadGrid;
}

namespace qlt::unmatched {

// The kept mails of a data table that matched no mail type: read one, make a
// mail type from it, and turn the listed mails into rows without fetching
// them again.
class Frm01003 final : public QWidget {
    Q_OBJECT
public:
    Frm01003(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
             const QString& pSheetName, const QString& pVer, QWidget* parent = nullptr);

    bool load();
    bool FuncFind();
    bool FuncInsert();
    bool FuncFuriwake();

private:
    void showMail(int row);
    void modeChanged();

    UnmatchedStore store_;
    QList<mail::KeptMail> mails_;
    ReadableMail shown_;

    QLabel* lblTitle;
    QLabel* lblCount;
    SpreadGrid* SS;
    QPlainTextEdit* txtMail;
    QLineEdit* txtGyo;
    std::array<QRadioButton*, 3> optF{};  // sender address, recipient address, subject
    QLineEdit* txtMAddr;
    QLineEdit* txtSubject;
    QPushButton* cmdIns;
    QPushButton* cmdRun;
    QPushButton* cmdEnd;
};

}  // namespace qlt::unmatched
