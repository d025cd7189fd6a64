#pragma once

#include <QString>

// One crumb of a path: its text and the path it stands for.
struct BreadcrumbSegment {
    QString label;
    QString path;

    friend bool operator==(const BreadcrumbSegment &, const BreadcrumbSegment &) = default;
};
