#pragma once

#include "Korvane/SFTP/Views/BreadcrumbSegment.h"

#include <QList>
#include <QScrollArea>
#include <functional>

class QAbstractButton;
class QHBoxLayout;

// The clickable folders of the shown path, from the root to the shown folder, which is highlighted. A click hands
// the crumb's path to `onSelect`. The row scrolls sideways without scroll bars and keeps the shown folder in view.
class PathBreadcrumbs : public QScrollArea {
    Q_OBJECT

public:
    using SelectHandler = std::function<void(const QString &path)>;

    PathBreadcrumbs(bool isRemote, SelectHandler onSelect, QWidget *parent = nullptr);

    // The crumbs of a path: "/" for an absolute path, then one per name; repeated slashes count as one. An empty
    // path gives the one crumb "/" standing for the empty path.
    static QList<BreadcrumbSegment> segments(const QString &path);

    void setPath(const QString &path);
    const QString &path() const { return m_path; }
    bool isRemote() const { return m_isRemote; }

    // The crumb buttons, in order, and the chevrons between them.
    QList<QAbstractButton *> crumbButtons() const { return m_buttons; }
    int chevronCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();

    bool m_isRemote;
    SelectHandler m_onSelect;
    QString m_path;
    bool m_built = false;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_layout = nullptr;
    QList<QAbstractButton *> m_buttons;
};
