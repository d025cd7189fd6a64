#pragma once

#include "Korvane/SFTP/Engine/DirectoryTransfer.h"

#include <QString>
#include <map>
#include <vector>

// The progress of a tree transfer with several files under way at once, handed on in the order of the files: every
// file's values exactly as that file alone would give them, and its first value only after the last value of the
// file before it. The first file not yet finished reports at once; the values of the files behind it wait until it
// is their turn, so the status text and the bar never go back to an earlier file.
class OrderedTreeProgress {
public:
    // `index` counts from 1 to `count`.
    OrderedTreeProgress(int count, DirectoryProgress report);

    void report(int index, const QString &relativePath, double fraction);
    // The file `index` gave its last value (done or skipped). A file that failed is never finished: nothing after
    // it is handed on any more.
    void finish(int index);

private:
    struct Waiting {
        QString relativePath;
        std::vector<double> values;
        bool finished = false;
    };

    int m_count;
    DirectoryProgress m_report;
    // The file whose values go out at once.
    int m_current = 1;
    std::map<int, Waiting> m_waiting;
};
