#pragma once

#include <QString>
#include <QUuid>

// An alert for the main window. Every alert gets its own id, so two alerts with the same texts are still two.
struct AppAlert {
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;

    static AppAlert make(QString title, QString message)
    {
        return {QUuid::createUuid(), std::move(title), std::move(message)};
    }

    friend bool operator==(const AppAlert &, const AppAlert &) = default;
};
