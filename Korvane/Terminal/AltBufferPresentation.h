#pragma once

#include <QObject>
#include <QString>

// A copy of the normal screen's text, kept while a full-screen program occupies the alternate screen, and
// whether the read-only overlay that shows it is open.
class AltBufferPresentation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString preservedText READ preservedText WRITE setPreservedText NOTIFY preservedTextChanged)
    Q_PROPERTY(bool isShowingPreservedView READ isShowingPreservedView WRITE setShowingPreservedView NOTIFY
                   isShowingPreservedViewChanged)
public:
    explicit AltBufferPresentation(QObject *parent = nullptr)
        : QObject(parent)
    {}

    const QString &preservedText() const { return m_preservedText; }
    bool isShowingPreservedView() const { return m_isShowingPreservedView; }

    void setPreservedText(const QString &text)
    {
        if (m_preservedText == text)
            return;
        m_preservedText = text;
        Q_EMIT preservedTextChanged();
    }

    void setShowingPreservedView(bool showing)
    {
        if (m_isShowingPreservedView == showing)
            return;
        m_isShowingPreservedView = showing;
        Q_EMIT isShowingPreservedViewChanged();
    }

    // Opens the overlay when there is preserved text and it is not open yet.
    void showPreservedIfAvailable()
    {
        if (!m_preservedText.isEmpty() && !m_isShowingPreservedView)
            setShowingPreservedView(true);
    }

Q_SIGNALS:
    void preservedTextChanged();
    void isShowingPreservedViewChanged();

private:
    QString m_preservedText;
    bool m_isShowingPreservedView = false;
};
