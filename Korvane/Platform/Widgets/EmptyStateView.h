#pragma once

#include <QWidget>

class QLabel;

// A centred symbol, title and description for a column that has nothing to show.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(const QString &title, const QString &systemImage, const QString &description,
                   QWidget *parent = nullptr);

    QString title() const;
    void setTitle(const QString &title);
    QString description() const;

private:
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
};
