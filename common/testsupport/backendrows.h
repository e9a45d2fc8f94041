#pragma once

// Tests that run once on the files and once on a PostgreSQL server.
#include <QTest>

#include "postgresserver.h"

namespace qlt::testing {

// Both backends as the global data of a test: every test runs once per row.
inline void AddBackendRows() {
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// The backend row the current test runs on.
inline QString CurrentBackend() {
    return [] {
        QFETCH_GLOBAL(QString, backend);
        return backend;
    }();
}

// Skips the test when the server it needs is not installed; true when it may run.
#define QLT_SKIP_WITHOUT_POSTGRES(backend)                                              \
    do {                                                                                \
        if ((backend) == QLatin1String("postgresql") &&                                 \
            qlt::testing::PostgresServer::binFolder().isEmpty())                        \
            QSKIP("PostgreSQL is not installed (scripts/install-deps.sh installs it)"); \
    } while (0)

}  // namespace qlt::testing
