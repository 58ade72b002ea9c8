#include "app/AboutBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace kestrune;

namespace {

// Written out here rather than taken from the program, so that a changed text shows.
const QString kCaption = QStringLiteral("About ORV Kestrune 1.2.3 ");
const QString kText =
    QStringLiteral("<p align=\"center\">ORV Kestrune 1.2.3 <br>\u00a9 ORV. All rights reserved.<br>Made by ORV</p>");

TEST(AboutBoxTest, CaptionTextAndSingleOkButton) {
    QMainWindow window;
    AboutBox box(&window);
    EXPECT_EQ(box.windowTitle(), kCaption);  // with the blank after the version
    EXPECT_EQ(box.text(), kText);
    EXPECT_EQ(box.textFormat(), Qt::RichText);
    EXPECT_EQ(box.icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box.parentWidget(), &window);
    EXPECT_TRUE(box.isModal());

    ASSERT_EQ(box.buttons().size(), 1);
    QAbstractButton* ok = box.buttons().first();
    EXPECT_EQ(box.standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(box.defaultButton(), ok);
    EXPECT_EQ(box.escapeButton(), ok);

    // The three lines as the reader sees them.
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), kText);
}

// Return and Escape both press the one button, and it closes the box.
TEST(AboutBoxTest, ReturnAndEscapePressOk) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        QMainWindow window;
        window.show();
        AboutBox box(&window);
        box.open();
        ASSERT_TRUE(box.isVisible());
        QTest::keyClick(&box, key);
        EXPECT_EQ(box.clickedButton(), box.buttons().value(0));
        EXPECT_FALSE(box.isVisible());
    }
}

// Shows the box over a window the way the menu command does, and while it is
// up reads it and presses Escape. Gives up after a bounded time.
TEST(AboutBoxTest, ShownModallyOverTheWindowAt250By120) {
    QMainWindow window;
    window.show();
    QSize shownSize;
    QString shownCaption;
    bool wasModal = false;
    int ticks = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (++ticks > 250) {
            poll.stop();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll.stop();
        shownSize = box->size();
        shownCaption = box->windowTitle();
        wasModal = box->isModal() && box->parentWidget() == &window;
        QTest::keyClick(box, Qt::Key_Escape);
    });
    poll.start();
    showAboutBox(&window);

    EXPECT_EQ(shownCaption, kCaption);
    EXPECT_TRUE(wasModal);
    EXPECT_EQ(shownSize, QSize(250, 120));
}

} // namespace
