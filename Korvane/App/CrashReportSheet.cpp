/*
 * Builds the crash-report dialog: a bold headline, a dimmed explanation, the reason and the full
 * report in monospaced framed boxes, and a button row with discard on the left and send on the
 * right. Both buttons close the dialog. The finished signal, emitted for every way of closing,
 * runs the dismiss callback.
 */
#include "Korvane/App/CrashReportSheet.h"

#include "Korvane/App/AppTexts.h"
#include "Korvane/App/CrashReporter.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Scales the system's fixed-width font, so 0.85 gives a log slightly smaller than the reason at
// 1.0.
QFont monospaced(qreal scale)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

// Adding content to the group's layout reparents it into the group, which the outer layout then
// takes over.
QGroupBox *groupAround(const QString &title, QWidget *content)
{
    auto *group = new QGroupBox(title);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(content);
    return group;
}

} // namespace

CrashReportSheet::CrashReportSheet(CrashReport report, std::function<void()> onDismiss, QWidget *parent)
    : QDialog(parent)
    , m_report(std::move(report))
    , m_onDismiss(std::move(onDismiss))
{
    setWindowTitle(AppTexts::crashReportTitle());
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(sheetWidth);

    m_title = new QLabel(AppTexts::crashReportTitle());
    QFont headline = m_title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.2);
    m_title->setFont(headline);

    m_message = new QLabel(AppTexts::crashReportMessage());
    m_message->setWordWrap(true);
    m_message->setForegroundRole(QPalette::PlaceholderText);

    // The reason and the report are outside text: never read as rich text.
    m_reason = new QLabel(m_report.reason);
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setWordWrap(true);
    m_reason->setFont(monospaced(1.0));
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_reason->setAlignment(Qt::AlignLeading | Qt::AlignTop);

    m_details = new QPlainTextEdit;
    m_details->setPlainText(m_report.details);
    m_details->setReadOnly(true);
    m_details->setFont(monospaced(0.85));
    m_details->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_details->setFixedHeight(logHeight);

    m_discard = new QPushButton(AppTexts::discardCrashReport());
    // Not an automatic default, so Return still triggers send even while discard has the focus.
    m_discard->setAutoDefault(false);
    m_send = new QPushButton(AppTexts::sendCrashReport());
    m_send->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_discard);
    buttons->addStretch(1);
    buttons->addWidget(m_send);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    layout->addWidget(groupAround(AppTexts::crashReasonGroup(), m_reason));
    layout->addWidget(groupAround(AppTexts::crashLogGroup(), m_details));
    layout->addLayout(buttons);

    // Escape rejects the dialog, which is what "Verwerfen" does.
    connect(m_discard, &QPushButton::clicked, this, &QDialog::reject);
    // The mail is opened before accept(), so finished and the dismiss callback follow it.
    connect(m_send, &QPushButton::clicked, this, [this] {
        CrashReporter::sendByMail(m_report);
        accept();
    });
    connect(this, &QDialog::finished, this, [this] {
        // std::exchange clears the stored callback before calling it, so it runs at most once even
        // if finished is emitted again.
        if (m_onDismiss)
            std::exchange(m_onDismiss, nullptr)();
    });
}
