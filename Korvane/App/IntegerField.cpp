/*
 * Keeps an integer beside its text. Typed text updates the value and emits only when the value
 * changes, and leaving the field rewrites the text from the value.
 */
#include "Korvane/App/IntegerField.h"

#include <QLocale>

IntegerField::IntegerField(qint64 value, QWidget *parent)
    : QLineEdit(parent)
    , m_value(value)
{
    setText(format(value));
    // textEdited fires for typing only, not for setText, so setValue() emits nothing.
    connect(this, &QLineEdit::textEdited, this, &IntegerField::textWasEdited);
    connect(this, &QLineEdit::editingFinished, this, [this] { setText(format(m_value)); });
}

void IntegerField::setValue(qint64 value)
{
    m_value = value;
    setText(format(value));
}

QString IntegerField::format(qint64 value)
{
    // Ports are identifiers, not amounts: "8.080" would read as a decimal in German.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value);
}

std::optional<qint64> IntegerField::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    // Tries the current locale first, so under German "8.080" reads as 8080; the C locale then
    // accepts plain "8080".
    qint64 value = QLocale().toLongLong(trimmed, &ok);
    if (ok)
        return value;
    value = QLocale::c().toLongLong(trimmed, &ok);
    if (ok)
        return value;
    return std::nullopt;
}

void IntegerField::textWasEdited(const QString &text)
{
    const std::optional<qint64> parsed = parse(text);
    if (!parsed || *parsed == m_value)
        return;
    m_value = *parsed;
    Q_EMIT valueEdited(m_value);
}
