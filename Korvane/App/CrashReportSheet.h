#pragma once

#include "Korvane/App/CrashReport.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The offer of the previous run's crash report, window-modal over the main window: its reason and its whole text,
// "Verwerfen" (Escape) and "Bericht senden" (Return), which opens a mail with the report first. Either way, and
// when the sheet is closed otherwise, `onDismiss` runs once and the sheet deletes itself.
class CrashReportSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 520;
    static constexpr int logHeight = 220;

    CrashReportSheet(CrashReport report, std::function<void()> onDismiss, QWidget *parent = nullptr);

    const CrashReport &report() const { return m_report; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *reasonLabel() const { return m_reason; }
    QPlainTextEdit *detailsView() const { return m_details; }
    QPushButton *discardButton() const { return m_discard; }
    QPushButton *sendButton() const { return m_send; }

private:
    CrashReport m_report;
    std::function<void()> m_onDismiss;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_reason = nullptr;
    QPlainTextEdit *m_details = nullptr;
    QPushButton *m_discard = nullptr;
    QPushButton *m_send = nullptr;
};
