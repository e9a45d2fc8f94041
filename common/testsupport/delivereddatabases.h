#pragma once

// Test set-up shared by the screens' tests: the delivered databases made
// afresh in a folder and opened on the two connections.
#include <QDir>
#include <QString>

#include "database.h"
#include "schema.h"

namespace qlt::testing {

inline bool OpenDeliveredDatabases(const QString& folder, db::Connection& control,
                                   db::Connection& data, Error* error = nullptr) {
    const QDir dir(folder);
    return db::CreateDeliveredDatabases(folder, nullptr, error) &&
           control.open(dir.filePath(QStringLiteral("DB/NEBU.mdb")), error) &&
           data.open(dir.filePath(QStringLiteral("DB/QLT.mdb")), error);
}

}  // namespace qlt::testing
