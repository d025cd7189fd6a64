#pragma once

#include <QLabel>

// A one-line plain-text label that shortens its text with "…" instead of widening its row; the whole text is its
// tooltip while it is cut. Its size hint is that of the whole text, so a wider row gives the text back.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    // The text as drawn at the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateToolTip();
};
