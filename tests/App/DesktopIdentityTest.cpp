// Korvane's own icon, and Qt's own texts in German inside the running window.
#include "Korvane/App/DesktopIdentity.h"

#include "AppTestSupport.h"
#include "Korvane/App/KorvaneApp.h"
#include "Korvane/App/MainView.h"
#include "Korvane/App/SidebarView.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace AppTest;
using ::testing::IsSupersetOf;

namespace {

// A menu entry as the user reads it: without the mnemonic mark and the shortcut column.
QString shownText(const QAction *action)
{
    return action->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
}

} // namespace

TEST(GermanQtTexts, ATextFieldsContextMenuInTheWindowIsGerman)
{
    ASSERT_TRUE(DesktopIdentity::installGermanQtTexts(*qApp));
    ProfileFixture profiles;
    KorvaneApp app(profiles.makeList());
    app.showMainWindow();
    QLineEdit *search = app.mainWindow()->sidebar()->searchField();
    ASSERT_TRUE(search);
    search->setText(QStringLiteral("web"));

    const QPoint at(4, 4);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, search->mapToGlobal(at));
    QApplication::sendEvent(search, &event);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    QStringList entries;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries.append(shownText(action));
    }
    menu->close();
    EXPECT_THAT(entries, IsSupersetOf({QStringLiteral("Rückgängig"), QStringLiteral("Ausschneiden"),
                                       QStringLiteral("Kopieren"), QStringLiteral("Einfügen")}));

    QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Abbrechen"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text().remove(QLatin1Char('&')), QStringLiteral("Speichern"));
}

TEST(AppIcon, IsKorvanesOwnPictureBuiltIntoTheProgram)
{
    const QIcon icon = DesktopIdentity::applicationIcon();
    const QImage image = icon.pixmap(QSize(128, 128)).toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.size(), QSize(128, 128));
    // The corner outside the rounded tile is clear; the left node of the connection is cyan.
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
    EXPECT_EQ(image.pixelColor(34, 94).name(), QStringLiteral("#8be9fd"));
}
