/*
 * Declares the top-level window and the smallest size it may shrink to.
 */
#pragma once

#include <QMainWindow>

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 1080;
    static constexpr int minimumHeight = 680;

    explicit MainWindow(QWidget *parent = nullptr);
};
