#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "error.h"

class QWidget;

namespace qlt {

enum class MsgIcon { None, Critical, Exclamation, Question, Information };
enum class MsgButtons { Ok, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Yes, No, Cancel };

struct MessageCall {
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    QString caption;
    QString text;
};

// Takes the place of the real boxes in tests: records every box and answers
// questions and file dialogs from scripted replies (No / "" when none is left).
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    QList<MessageCall> calls;
    QList<MsgAnswer> answers;
    QStringList fileNames;
    QStringList texts() const;
    void clear() { calls.clear(); }
};

// Every message box of the system, captioned with the application title.

// "エラー：" + description, critical icon; resets the wait cursor.
void ShowErr(const Error& error);
void ShowErr(const QString& description);
// The caller's text with the exclamation icon.
void ShowWarn(const QString& text);
// A plain OK box with the given icon.
void ShowMessage(const QString& text, MsgIcon icon = MsgIcon::None);
// A Yes/No/Cancel question; closing the box counts as Cancel.
MsgAnswer AskYesNoCancel(const QString& text, MsgIcon icon = MsgIcon::Question);
// A Yes/No question.
MsgAnswer AskYesNo(const QString& text, MsgIcon icon = MsgIcon::Question);
// filter: "description|pattern|description|pattern..." pairs. Returns the
// chosen full path, or "" when cancelled.
QString ShowOpenDialog(QWidget* owner, const QString& filter, const QString& initialFolder);
// The same for a file to write: a new name may be typed, and gets the first
// pattern's extension when it has none. An existing file is not a question
// here; the caller decides what writing into it means.
QString ShowSaveDialog(QWidget* owner, const QString& filter, const QString& initialPath);

// Puts back the normal mouse pointer after an operation showed the wait cursor.
void RestoreCursor();

}  // namespace qlt
