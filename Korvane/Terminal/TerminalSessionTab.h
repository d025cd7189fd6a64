#pragma once

#include <QPointer>
#include <QWidget>

class QToolButton;
class TerminalSession;

// One tab of the page's session strip: a status dot with the profile's name (one line, at most 160 wide), and a
// close button. Tabs of one profile differ only by their dots, their selection and their order.
class TerminalSessionTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumNameWidth = 160;

    explicit TerminalSessionTab(TerminalSession *session, QWidget *parent = nullptr);

    TerminalSession *terminalSession() const;
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);

    QToolButton *selectButton() const { return m_select; }
    QToolButton *closeButton() const { return m_close; }
    QColor dotColor() const;

Q_SIGNALS:
    void selectRequested();
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QPointer<TerminalSession> m_session;
    bool m_isSelected = false;
    QToolButton *m_select;
    QToolButton *m_close;
};
