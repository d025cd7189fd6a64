#pragma once

#include <QLineEdit>
#include <optional>

// A text field for a whole number, shown in the user's locale without digit grouping and read with or without
// it. It neither limits nor corrects the value: 0 or 70000 in a port field are kept, and the form decides what
// they mean. Text that does not read as a number leaves the value as it was; leaving the field shows the value
// again.
class IntegerField : public QLineEdit {
    Q_OBJECT

public:
    explicit IntegerField(qint64 value = 0, QWidget *parent = nullptr);

    qint64 value() const { return m_value; }
    void setValue(qint64 value);

    static QString format(qint64 value);
    // The locale's format first, then plain digits; nothing for any other text.
    static std::optional<qint64> parse(const QString &text);

Q_SIGNALS:
    // The user's typing changed the value.
    void valueEdited(qint64 value);

private:
    void textWasEdited(const QString &text);

    qint64 m_value = 0;
};
