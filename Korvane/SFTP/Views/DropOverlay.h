#pragma once

#include <QWidget>

// What a pane shows while a drag it accepts hovers over it: an accent frame inside its edge and, at the top, a
// capsule with the hint what a drop will do. It never takes a click or a drop itself.
class DropOverlay : public QWidget {
    Q_OBJECT

public:
    explicit DropOverlay(QWidget *parent = nullptr);

    void setHint(const QString &hint);
    const QString &hint() const { return m_hint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_hint;
};
