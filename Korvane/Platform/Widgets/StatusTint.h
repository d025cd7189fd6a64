#pragma once

#include <QColor>

class QPalette;

// The colours that pages give a status (dots, status texts, error lines). Secondary and accent follow the desktop
// palette.
enum class StatusTint { secondary, orange, green, red, yellow, accent };

QColor tintColor(StatusTint tint, const QPalette &palette);
