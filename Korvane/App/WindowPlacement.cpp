#include "Korvane/App/WindowPlacement.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/AtomicFile.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegion>

namespace {

const Logger &log()
{
    static const Logger logger = Logger::makeLogger(QStringLiteral("App"));
    return logger;
}

// The share of each side of the screen that a first window leaves free.
constexpr int freeSidePercent = 5;

QSize frameSize(QMargins frame)
{
    return QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

qint64 area(const QRect &rect)
{
    return rect.isEmpty() ? 0 : qint64(rect.width()) * rect.height();
}

// A piece of the title bar this long is enough to take hold of it and drag the window wherever it is wanted.
constexpr int grip = 100;

QRegion desktop(const QList<QRect> &screens)
{
    QRegion region;
    for (const QRect &screen : screens)
        region += screen;
    return region;
}

qint64 area(const QRegion &region)
{
    qint64 sum = 0;
    for (const QRect &rect : region)
        sum += area(rect);
    return sum;
}

// Whether the frame `outer`, whose title bar is `titleBar` high, is on `screens` as a window the user can use: a
// grip's length of its title bar's middle line on them (a window left with its title bar half beyond an edge
// can still be dragged), and at least half of it. Where it lies across several screens, or partly in the dead
// corner between screens of different sizes, is the user's choice.
bool onScreens(const QRect &outer, int titleBar, const QList<QRect> &screens)
{
    const QRegion region = desktop(screens);
    // A frame larger than the whole desktop has no place where it lies on it: it goes to a screen's corner.
    const QRect bounds = region.boundingRect();
    if (outer.width() > bounds.width() || outer.height() > bounds.height())
        return false;
    const QRect titleLine(outer.left(), outer.top() + titleBar / 2, outer.width(), 1);
    if (area(region.intersected(titleLine)) < qMin(grip, outer.width()))
        return false;
    return 2 * area(region.intersected(outer)) >= area(outer);
}

// `outer` moved the least that puts it on `screen`, its top left corner first where it is the larger.
QRect movedOnto(QRect outer, const QRect &screen)
{
    outer.moveLeft(qMax(screen.left(), qMin(outer.left(), screen.right() + 1 - outer.width())));
    outer.moveTop(qMax(screen.top(), qMin(outer.top(), screen.bottom() + 1 - outer.height())));
    return outer;
}

} // namespace

QString WindowPlacement::defaultPath()
{
    return AppPaths::dataDirectory() + QStringLiteral("/window.json");
}

std::optional<WindowPlacement> WindowPlacement::load(const QString &path)
{
    std::optional<QByteArray> data;
    try {
        data = AtomicFile::readIfExists(path);
    } catch (const std::exception &error) {
        log().error(QStringLiteral("Reading the window placement failed: ") + ErrorDescription::of(error).generic);
        return std::nullopt;
    }
    if (!data)
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(*data).object();
    const auto number = [&](const char *key) -> std::optional<int> {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble())
            return std::nullopt;
        const double read = value.toDouble();
        if (read != double(int(read)) || read < -100000 || read > 100000)
            return std::nullopt;
        return int(read);
    };
    const std::optional<int> x = number("x");
    const std::optional<int> y = number("y");
    const std::optional<int> width = number("width");
    const std::optional<int> height = number("height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) {
        log().error(QStringLiteral("The window placement in ") + path + QStringLiteral(" is not understood; ignored"));
        return std::nullopt;
    }
    WindowPlacement placement;
    placement.geometry = QRect(*x, *y, *width, *height);
    placement.maximized = object.value(QLatin1String("maximized")).toBool(false);
    return placement;
}

void WindowPlacement::save(const QString &path) const
{
    QJsonObject object;
    object.insert(QLatin1String("x"), geometry.x());
    object.insert(QLatin1String("y"), geometry.y());
    object.insert(QLatin1String("width"), geometry.width());
    object.insert(QLatin1String("height"), geometry.height());
    object.insert(QLatin1String("maximized"), maximized);
    AtomicFile::createDirectories(QFileInfo(path).path());
    AtomicFile::write(path, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QRect WindowPlacement::openingGeometry(const std::optional<WindowPlacement> &stored, const QList<QRect> &screens,
                                       QSize minimum, QMargins frame)
{
    if (stored && stored->geometry.isValid())
        return fitted(stored->geometry, frame, screens, minimum);
    if (screens.isEmpty())
        return QRect(QPoint(frame.left(), frame.top()), preferredSize.expandedTo(minimum));
    const QRect &primary = screens.first();
    const QSize room(primary.width() * (100 - 2 * freeSidePercent) / 100,
                     primary.height() * (100 - 2 * freeSidePercent) / 100);
    const QSize size = preferredSize.boundedTo(room - frameSize(frame)).expandedTo(minimum);
    QRect outer(QPoint(0, 0), size + frameSize(frame));
    outer.moveCenter(primary.center());
    return movedOnto(outer, primary).marginsRemoved(frame);
}

QRect WindowPlacement::fitted(const QRect &geometry, QMargins frame, const QList<QRect> &screens, QSize minimum)
{
    QRect outer = QRect(geometry.topLeft(), geometry.size().expandedTo(minimum)).marginsAdded(frame);
    if (screens.isEmpty() || onScreens(outer, frame.top(), screens))
        return outer.marginsRemoved(frame);
    const QRect *target = nullptr;
    qint64 largest = 0;
    for (const QRect &screen : screens) {
        if (const qint64 shared = area(screen.intersected(outer)); shared > largest) {
            largest = shared;
            target = &screen;
        }
    }
    const bool touchesAny = target != nullptr;
    if (!touchesAny)
        target = &screens.first();
    const QSize size = outer.size().boundedTo(target->size()).expandedTo(minimum + frameSize(frame));
    outer.setSize(size);
    if (!touchesAny)
        outer.moveCenter(target->center());
    return movedOnto(outer, *target).marginsRemoved(frame);
}
