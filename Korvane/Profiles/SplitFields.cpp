#include "Korvane/Profiles/SplitFields.h"

QStringList splitFields(const QString &text)
{
    // Every character with the White_Space property lies in the Basic Multilingual Plane, so a surrogate is
    // never a separator and pairs are never split.
    QStringList fields;
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isSpace()) {
            if (start >= 0)
                fields.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    if (start >= 0)
        fields.append(text.mid(start));
    return fields;
}
