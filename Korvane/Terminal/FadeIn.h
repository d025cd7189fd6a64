#pragma once

class QWidget;

// Lets a widget that was just shown appear over `milliseconds` instead of at once. Hiding stays immediate, so
// whoever hides a widget can rely on it being gone.
void fadeIn(QWidget *widget, int milliseconds = 150);
