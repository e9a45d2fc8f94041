#pragma once

#include <QString>
#include <functional>

#include "error.h"

namespace qlt::db {

// Copies the control and data files below folder (DB/NEBU.mdb and DB/QLT.mdb,
// or the two files in folder itself) into the control and data schemas of an
// empty PostgreSQL database: every table, every row, the counters. Row counts
// are compared before the one transaction commits, so a failed move leaves
// the server as it was. report gets one line per table copied.
bool MigrateToServer(const QString& folder, const QString& url,
                     const std::function<void(const QString&)>& report, Error* error);

}  // namespace qlt::db
