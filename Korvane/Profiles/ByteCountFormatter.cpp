/*
 * Picks the largest decimal unit the size reaches, starting at KB, and rounds to that unit's
 * digits. It moves up a unit when rounding reaches 1000, then prints with a German decimal comma,
 * trailing zeros trimmed and the sign restored.
 */
#include "Korvane/Profiles/ByteCountFormatter.h"

#include <QLocale>
#include <array>
#include <cmath>

namespace {

struct Unit {
    const char *name;
    double size;
    int fractionDigits;
};

constexpr std::array<Unit, 4> units = {{
    {"KB", 1e3, 0},
    {"MB", 1e6, 1},
    {"GB", 1e9, 2},
    {"TB", 1e12, 2},
}};

double rounded(double value, int digits)
{
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

} // namespace

const ByteCountFormatter &ByteCountFormatter::shared()
{
    static const ByteCountFormatter formatter;
    return formatter;
}

QString ByteCountFormatter::string(qint64 byteCount) const
{
    const double magnitude = std::fabs(static_cast<double>(byteCount));
    size_t index = 0;
    // Sizes under 1000 bytes stay in KB: 400 bytes gives 0.4, which rounds to 0.
    while (index + 1 < units.size() && magnitude >= units[index + 1].size)
        ++index;
    double value = rounded(magnitude / units[index].size, units[index].fractionDigits);
    // 999,999 bytes round to 1.000 KB: show the next unit instead.
    if (value >= 1000.0 && index + 1 < units.size()) {
        ++index;
        value = rounded(magnitude / units[index].size, units[index].fractionDigits);
    }
    // The 0 from that case becomes 1, so 400 bytes shows as "1 KB"; only a size of zero shows "0
    // KB".
    if (byteCount != 0 && value == 0.0)
        value = 1.0;

    static const QLocale german(QLocale::German, QLocale::Germany);
    QString number = german.toString(value, 'f', units[index].fractionDigits);
    if (units[index].fractionDigits > 0) {
        // "1,50" becomes "1,5", and "2,00" loses its zeros and then its comma to become "2".
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(german.decimalPoint()))
            number.chop(german.decimalPoint().size());
    }
    if (byteCount < 0)
        number.prepend(QLatin1Char('-'));
    return number + QLatin1Char(' ') + QLatin1String(units[index].name);
}
