#pragma once

#include <QString>

namespace qlt {

// A failure as callers see it: a number and a description. The error box
// shows the description only; start-up failures show both.
struct Error {
    int number = 0;
    QString description;

    bool isSet() const { return number != 0 || !description.isEmpty(); }
    void clear() { *this = Error{}; }
    static Error make(int number, const QString& description) { return Error{number, description}; }
};

// Stores e into *out when out is given; lets callers pass nullptr.
inline void SetError(Error* out, int number, const QString& description) {
    if (out) *out = Error{number, description};
}

}  // namespace qlt
