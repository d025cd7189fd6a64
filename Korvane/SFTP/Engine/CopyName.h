#pragma once

#include <QString>
#include <functional>

// The name of the index-th copy (index 1 or more): " (Kopie)" for the first, " (Kopie n)" from the second on,
// placed before the extension (the text after the last "." that is not the name's first character).
QString copyName(const QString &name, int index);

// `wanted` when `isTaken` says it is free, else the first free copyName() of it.
QString firstFreeName(const QString &wanted, const std::function<bool(const QString &)> &isTaken);
