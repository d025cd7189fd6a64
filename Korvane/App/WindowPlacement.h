#pragma once

#include <QList>
#include <QMargins>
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
    // The frame a window manager draws around a window (a title bar and thin borders), assumed until the window
    // is shown and the window manager tells the real one.
    static constexpr QMargins assumedFrame{4, 36, 4, 4};

    // The file beside the profiles.
    static QString defaultPath();
    // The stored placement; none when there is no file or it cannot be read or understood (which is logged).
    static std::optional<WindowPlacement> load(const QString &path);
    // Writes the placement through the atomic writer, making the folder when missing. Throws SystemError.
    void save(const QString &path) const;

    // Where the window opens, its frame being `frame`. Without a stored placement it takes the preferred size, as
    // far as the primary screen allows with room to spare around it (a window that opens as large as the screen
    // looks maximised and hides what lies behind it) and never below `minimum`, centred on the primary screen. A
    // stored placement comes back as fitted() leaves it. `screens` are the screens' available areas, the primary
    // first.
    static QRect openingGeometry(const std::optional<WindowPlacement> &stored, const QList<QRect> &screens,
                                 QSize minimum, QMargins frame);
    // `geometry`, grown to `minimum`, as it is while its frame is on `screens`: a good piece of its title bar on
    // them and at least half of the frame, even across several screens or partly beyond their edges. A frame off
    // the screens is moved onto the screen that holds most of it (onto the primary, centred, when it touches none)
    // and shrunk where that screen is smaller. A screen too small for `minimum` gets the frame's top left corner, so
    // that the title bar can always be taken hold of.
    static QRect fitted(const QRect &geometry, QMargins frame, const QList<QRect> &screens, QSize minimum);

    friend bool operator==(const WindowPlacement &, const WindowPlacement &) = default;
};
