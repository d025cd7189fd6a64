#pragma once

#include <QString>

// What one upload of outside files and folders did, and the status text that sums it up.
struct UploadCounters {
    // Files uploaded, single ones and those inside folders together.
    int files = 0;
    // Dropped folders whose upload finished.
    int folders = 0;
    // Links, special files and unexaminable entries that the folder uploads left out.
    int skippedSpecial = 0;
    // Dropped entries that were neither a folder nor a readable file.
    int skippedUnreadable = 0;

    // "Upload abgeschlossen (3 Dateien).", "Datei nicht lesbar (1 übersprungen).", …; the plural words never change
    // with the number.
    QString summary() const;
    // Five files or more, or any folder, are worth a notification.
    bool warrantsNotification() const { return files > 4 || folders > 0; }

    friend bool operator==(const UploadCounters &, const UploadCounters &) = default;
};
