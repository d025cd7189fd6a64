#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

// Where the main window stands: its size and place as the user left it (the normal geometry, without the window
// frame, and whether it was maximised), kept in "window.json" beside the profiles.
struct WindowPlacement {
    QRect geometry;
    bool maximized = false;

    // The window's size on a screen of its own choosing: this large where the screen allows.
    static constexpr QSize preferredSize{1440, 900};

    // The file beside the profiles.
    static QString defaultPath();
    // The stored placement; none when there is no file or it cannot be read or understood (which is logged).
    static std::optional<WindowPlacement> load(const QString &path);
    // Writes the placement through the atomic writer, making the folder when missing. Throws SystemError.
    void save(const QString &path) const;

    // Where the window opens. A stored placement whose title area still lies on one of `screens` (their available
    // areas, the primary first) comes back, its size kept between `minimum` and that screen; otherwise the
    // window takes the preferred size, as far as the primary screen allows and never below `minimum`, centred
    // on it.
    static QRect openingGeometry(const std::optional<WindowPlacement> &stored, const QList<QRect> &screens,
                                 QSize minimum);

    friend bool operator==(const WindowPlacement &, const WindowPlacement &) = default;
};
