#pragma once

#include <QList>
#include <QString>

#include "database.h"

namespace qlt::mail {

// Classifies kept mails again against the table's mail types as they are
// now, and stores a row for each that matches, as a receive run would have;
// each one stored (or found stored already) is linked to its row and dated
// when its mail was received. *stored counts the new rows.
bool ReclassifyKept(db::Connection& control, db::Connection& data, const QString& table,
                    const QList<qint64>& serials, int* stored, Error* error);

}  // namespace qlt::mail
