/*
 * Edits one tunnel rule in a grid of fields. It keeps a copy of the rule that each field change
 * rewrites from all fields at once before emitting ruleChanged. The delete button emits only the
 * rule's id; removing the row is up to the receiver.
 */
#include "Korvane/App/TunnelRuleEditorRow.h"

#include "Korvane/App/AppTexts.h"
#include "Korvane/App/IntegerField.h"
#include "Korvane/Platform/Widgets/LabelledIcon.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

QLabel *makeLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text, so a label string is never taken for rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TunnelRuleEditorRow::TunnelRuleEditorRow(const TunnelRule &rule, QWidget *parent)
    : QWidget(parent)
    , m_rule(rule)
{
    m_name = new QLineEdit(rule.name, this);
    m_name->setPlaceholderText(AppTexts::ruleNamePlaceholder());
    m_localPort = new IntegerField(rule.localPort, this);
    m_localPort->setPlaceholderText(AppTexts::localPortPlaceholder());
    m_localPort->setFixedWidth(110);
    m_targetHost = new QLineEdit(rule.targetHost, this);
    m_targetHost->setPlaceholderText(AppTexts::targetHostPlaceholder());
    m_targetPort = new IntegerField(rule.targetPort, this);
    m_targetPort->setPlaceholderText(AppTexts::targetPortPlaceholder());
    m_targetPort->setFixedWidth(90);
    m_enabled = new QCheckBox(this);
    m_enabled->setChecked(rule.isEnabled);
    m_enabled->setAccessibleName(AppTexts::activeLabel());
    m_delete = new QPushButton(this);
    labelledIcon(AppTexts::deleteRule(), QStringLiteral("trash")).applyTo(m_delete);

    // Every field feeds the same slot, since edited() reads all fields whichever one changed.
    connect(m_name, &QLineEdit::textChanged, this, &TunnelRuleEditorRow::edited);
    connect(m_localPort, &IntegerField::valueEdited, this, &TunnelRuleEditorRow::edited);
    connect(m_targetHost, &QLineEdit::textChanged, this, &TunnelRuleEditorRow::edited);
    connect(m_targetPort, &IntegerField::valueEdited, this, &TunnelRuleEditorRow::edited);
    connect(m_enabled, &QCheckBox::toggled, this, &TunnelRuleEditorRow::edited);
    // m_rule.id is read at click time, and edited() never changes it.
    connect(m_delete, &QPushButton::clicked, this, [this] { Q_EMIT deleteRequested(m_rule.id); });

    auto *target = new QHBoxLayout;
    target->addWidget(m_targetHost, 1);
    target->addWidget(m_targetPort);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->addWidget(makeLabel(AppTexts::ruleNameLabel(), this), 0, 0);
    // The name spans columns 1 to 3. Column 3 is the only stretching one, so the name and target
    // host take the spare width while both ports keep their fixed widths.
    grid->addWidget(m_name, 0, 1, 1, 3);
    grid->addWidget(makeLabel(AppTexts::localPortLabel(), this), 1, 0);
    grid->addWidget(m_localPort, 1, 1);
    grid->addWidget(makeLabel(AppTexts::targetLabel(), this), 1, 2);
    grid->addLayout(target, 1, 3);
    grid->addWidget(makeLabel(AppTexts::activeLabel(), this), 2, 0);
    grid->addWidget(m_enabled, 2, 1);
    grid->addWidget(m_delete, 2, 3, Qt::AlignRight);
    grid->setColumnStretch(3, 1);
}

void TunnelRuleEditorRow::edited()
{
    // All five values are read back each time, so the emitted rule always matches the fields as a
    // whole.
    m_rule.name = m_name->text();
    m_rule.localPort = m_localPort->value();
    m_rule.targetHost = m_targetHost->text();
    m_rule.targetPort = m_targetPort->value();
    m_rule.isEnabled = m_enabled->isChecked();
    Q_EMIT ruleChanged(m_rule);
}
