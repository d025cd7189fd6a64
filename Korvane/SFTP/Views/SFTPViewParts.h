#pragma once

#include "Korvane/Platform/Widgets/LabelledIcon.h"

#include <QColor>
#include <QCoroTask>
#include <QFrame>
#include <QPalette>
#include <QToolButton>
#include <QWidget>

// Small pieces shared by the files that define SFTPView's member functions: the page's lines and tool buttons, text
// colours, and starting the model's operations.
namespace SFTPViewParts {

inline QFrame *makeLine(QFrame::Shape shape, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    if (shape == QFrame::HLine)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

inline QToolButton *makeButton(const LabelledIcon &label, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    label.applyTo(button);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setAccessibleName(label.title);
    return button;
}

inline void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// The browser's operations run on by themselves: dropping the handle neither waits for them nor cancels them, and
// each publishes its own outcome.
inline void start(QCoro::Task<> task)
{
    [[maybe_unused]] QCoro::Task<> running = std::move(task);
}

} // namespace SFTPViewParts
