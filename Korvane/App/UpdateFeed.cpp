/*
 * Turns the feed's JSON into an UpdateFeed, stopping at the first check that fails and returning
 * its German reason from AppTexts. Versions are compared part by part as digit strings rather than
 * converted to integers, so a part of any length cannot overflow.
 */
#include "Korvane/App/UpdateFeed.h"

#include "Korvane/App/AppTexts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringView>

namespace {

// A number part without its leading zeros; "" stands for 0.
QStringView significantDigits(QStringView part)
{
    // "007" becomes "7" and "000" becomes "", which the comparison treats like an empty, missing
    // part.
    while (!part.isEmpty() && part.front() == QLatin1Char('0'))
        part = part.mid(1);
    return part;
}

std::strong_ordering compareParts(QStringView left, QStringView right)
{
    left = significantDigits(left);
    right = significantDigits(right);
    // Without leading zeros, more digits means a larger number: "10" against "9" compares sizes 2
    // and 1.
    if (left.size() != right.size())
        return left.size() <=> right.size();
    // At equal length, comparing the characters gives the numeric order: "12" is less than "21".
    const int order = left.compare(right);
    return order <=> 0;
}

} // namespace

std::variant<UpdateFeed, QString> UpdateFeed::parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return AppTexts::updateFeedNotJSON();
    const QJsonObject object = document.object();

    // A missing or non-string value gives an empty string, which isValidVersion rejects.
    const QString version = object.value(QStringLiteral("version")).toString();
    if (!isValidVersion(version))
        return AppTexts::updateFeedWithoutVersion();

    const QUrl page(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (!page.isValid() || page.scheme() != QStringLiteral("https") || page.host().isEmpty())
        return AppTexts::updatePageNotHttps();
    return UpdateFeed{version, page};
}

bool UpdateFeed::isValidVersion(const QString &version)
{
    // \A and \z anchor the whole string, so signs, spaces, empty parts and a trailing dot all
    // fail.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+(\\.[0-9]+)*\\z"));
    return pattern.match(version).hasMatch();
}

std::strong_ordering UpdateFeed::compareVersions(const QString &left, const QString &right)
{
    const QList<QStringView> leftParts = QStringView(left).split(QLatin1Char('.'));
    const QList<QStringView> rightParts = QStringView(right).split(QLatin1Char('.'));
    const qsizetype count = std::max(leftParts.size(), rightParts.size());
    for (qsizetype i = 0; i < count; ++i) {
        // A missing part stays empty and counts as 0, so "1.2" and "1.2.0" compare equal.
        const QStringView leftPart = i < leftParts.size() ? leftParts.at(i) : QStringView();
        const QStringView rightPart = i < rightParts.size() ? rightParts.at(i) : QStringView();
        const std::strong_ordering order = compareParts(leftPart, rightPart);
        if (order != 0)
            return order;
    }
    return std::strong_ordering::equal;
}
