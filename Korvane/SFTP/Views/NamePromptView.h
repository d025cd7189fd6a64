#pragma once

#include "Korvane/SFTP/Views/NamePrompt.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The small window-modal dialog that asks for one name: the prompt's title, a field "Name" that starts with the
// prompt's initial value, "Abbrechen" and "OK". "OK" (or Return) hands the name, trimmed of blanks and line breaks
// at both ends, to `onSubmit` and closes; it stays disabled while that trimmed name is empty. The dialog reports
// nothing itself: what becomes of the name is the caller's.
class NamePromptView : public QDialog {
    Q_OBJECT

public:
    static constexpr int fieldWidth = 320;

    NamePromptView(const NamePrompt &prompt, std::function<void(const QString &name)> onSubmit,
                   QWidget *parent = nullptr);

    const NamePrompt &prompt() const { return m_prompt; }
    QLabel *titleLabel() const { return m_title; }
    QLineEdit *nameField() const { return m_field; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *okButton() const { return m_ok; }

    // What "OK" does.
    void submit();

private:
    void updateOK();

    NamePrompt m_prompt;
    std::function<void(const QString &)> m_onSubmit;
    QLabel *m_title = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_ok = nullptr;
};
