#pragma once

#include <QString>

namespace qlt::shell {

struct StartOptions {
    QString instanceKey;      // empty: one copy per user
    QString componentFolder;  // empty: ComponentFolder()
};

// The program: single-instance test, both connections, the main window.
// Returns the exit code.
int Main(const StartOptions& options = {});

}  // namespace qlt::shell
