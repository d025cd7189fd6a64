/*
 * Lays out the name dialog and keeps "OK" in step with the field: each edit re-checks the trimmed
 * text, and `submit` hands a non-empty name to the callback before closing. The dialog deletes
 * itself once closed, so a caller must not keep its pointer past that.
 */
#include "Korvane/SFTP/Views/NamePromptView.h"

#include "Korvane/SFTP/Views/SFTPViewsTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NamePromptView::NamePromptView(const NamePrompt &prompt, std::function<void(const QString &)> onSubmit, QWidget *parent)
    : QDialog(parent)
    , m_prompt(prompt)
    , m_onSubmit(std::move(onSubmit))
{
    setWindowTitle(prompt.title);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);

    m_title = new QLabel(prompt.title, this);
    m_title->setTextFormat(Qt::PlainText);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);

    m_field = new QLineEdit(prompt.initialValue, this);
    m_field->setPlaceholderText(SFTPViewsTexts::nameField());
    m_field->setAccessibleName(SFTPViewsTexts::nameField());
    m_field->setFixedWidth(fieldWidth);

    m_cancel = new QPushButton(SFTPViewsTexts::cancel(), this);
    m_ok = new QPushButton(SFTPViewsTexts::ok(), this);
    // Neither button becomes default on focus; only "OK" is, so Return submits the name even while
    // "Abbrechen" has focus.
    m_cancel->setAutoDefault(false);
    m_ok->setAutoDefault(false);
    m_ok->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    layout->addWidget(m_title);
    layout->addWidget(m_field);
    layout->addLayout(buttons);
    // The dialog takes exactly its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &NamePromptView::submit);
    connect(m_field, &QLineEdit::textChanged, this, &NamePromptView::updateOK);
    // Run once by hand: a rename's initial name enables "OK" at once, a new folder's empty field
    // leaves it disabled.
    updateOK();
    m_field->setFocus();
    // Selected, so typing replaces the initial name entirely.
    m_field->selectAll();
}

void NamePromptView::submit()
{
    const QString name = m_field->text().trimmed();
    // As the disabled button: an empty name is never handed on.
    if (name.isEmpty())
        return;
    if (m_onSubmit)
        m_onSubmit(name);
    accept();
}

void NamePromptView::updateOK()
{
    m_ok->setEnabled(!m_field->text().trimmed().isEmpty());
}
