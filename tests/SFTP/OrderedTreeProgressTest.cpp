/*
 * Drives OrderedTreeProgress for a tree of three files with scripted report and finish calls, and
 * checks which (index, fraction) pairs reach its callback and in which order. Each report passes
 * the name f<index>, and the callback checks that name against the delivered index, along with the
 * count of three.
 */
#include "Korvane/SFTP/Engine/OrderedTreeProgress.h"

#include <gtest/gtest.h>

namespace {

struct Step {
    // 0: finish(index); else report(index, fraction).
    bool finish;
    int index;
    // Defaults to 0, so a finish step can be written as {true, index}.
    double fraction = 0;
};

} // namespace

// Files that report out of turn wait for the files before them; the values come out as one file after another.
TEST(OrderedTreeProgress, HandsOnEveryFilesValuesInTheOrderOfTheFiles)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
        // (index, fraction) as handed on.
        std::vector<std::pair<int, double>> expected;
    };
    const std::vector<Case> cases = {
        {"in order",
         {{false, 1, 0.0}, {false, 1, 1.0}, {true, 1}, {false, 2, 0.0}, {true, 2}},
         {{1, 0.0}, {1, 1.0}, {2, 0.0}}},
        {"a later file done first waits",
         {{false, 1, 0.0},
          {false, 2, 0.0},
          {false, 2, 1.0},
          {true, 2},
          {false, 1, 0.5},
          {false, 1, 1.0},
          {true, 1},
          {false, 3, 0.0}},
         {{1, 0.0}, {1, 0.5}, {1, 1.0}, {2, 0.0}, {2, 1.0}, {3, 0.0}}},
        {"the next file under way goes on live",
         {{false, 1, 0.0}, {false, 2, 0.0}, {true, 1}, {false, 2, 0.5}, {false, 3, 0.0}, {true, 2}, {false, 3, 1.0}},
         {{1, 0.0}, {2, 0.0}, {2, 0.5}, {3, 0.0}, {3, 1.0}}},
        {"a failed file holds back everything behind it",
         {{false, 1, 0.0}, {false, 2, 0.0}, {false, 3, 0.0}, {false, 3, 1.0}, {true, 3}},
         {{1, 0.0}}},
    };
    // In the second case, file 2's 0.0 and 1.0 arrive only after file 1 finishes, and before file
    // 3's 0.0. In the last case, file 1 never finishes, so files 2 and 3 never appear.
    for (const Case &row : cases) {
        std::vector<std::pair<int, double>> seen;
        // Each row gets a fresh instance, so no held values carry over between cases.
        OrderedTreeProgress progress(3, [&seen](const DirectoryTransferProgress &value) {
            EXPECT_EQ(value.count, 3);
            EXPECT_EQ(value.relativePath, QStringLiteral("f%1").arg(value.index));
            seen.emplace_back(value.index, value.fraction);
        });
        for (const Step &step : row.steps) {
            if (step.finish)
                progress.finish(step.index);
            else
                progress.report(step.index, QStringLiteral("f%1").arg(step.index), step.fraction);
        }
        EXPECT_EQ(seen, row.expected) << row.name;
    }
}
