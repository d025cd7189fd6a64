#include "Korvane/App/WindowPlacement.h"

#include "Korvane/Platform/AppPaths.h"
#include "Korvane/Platform/ErrorDescription.h"
#include "Korvane/Platform/Logger.h"
#include "Korvane/Profiles/AtomicFile.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const Logger &log()
{
    static const Logger logger = Logger::makeLogger(QStringLiteral("App"));
    return logger;
}

// The part of a window's top that must lie on a screen for the user to take hold of it.
QRect titleArea(const QRect &geometry)
{
    return QRect(geometry.left(), geometry.top(), geometry.width(), qMin(geometry.height(), 40));
}

QSize bounded(QSize size, QSize minimum, QSize maximum)
{
    return size.boundedTo(maximum).expandedTo(minimum);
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
                                       QSize minimum)
{
    if (stored && stored->geometry.isValid()) {
        for (const QRect &screen : screens) {
            if (!screen.intersects(titleArea(stored->geometry)))
                continue;
            return QRect(stored->geometry.topLeft(), bounded(stored->geometry.size(), minimum, screen.size()));
        }
    }
    const QRect primary = screens.isEmpty() ? QRect(QPoint(0, 0), preferredSize) : screens.first();
    QRect opening(QPoint(0, 0), bounded(preferredSize, minimum, primary.size()));
    opening.moveCenter(primary.center());
    // A screen smaller than the minimum: the window's top left corner stays on it.
    opening.moveTopLeft(QPoint(qMax(opening.left(), primary.left()), qMax(opening.top(), primary.top())));
    return opening;
}
