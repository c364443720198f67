// The room chooser as the operator meets it: three room buttons, a click
// chooses, closing chooses nothing and keeps the previous choice.
#include "calls/CallRoomSelectDialog.h"
#include "tests/support/TestEnv.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs the dialog modally, as the call panel does, and lets `operatorDoes`
// act on it once it is up.
int runModal(CallRoomSelectDialog& dialog, const std::function<void()>& operatorDoes)
{
    QTimer::singleShot(0, &dialog, [&] {
        if (!QTest::qWaitForWindowExposed(&dialog, TestEnv::scaledMs(5000)))
            ADD_FAILURE() << "the chooser never showed";
        operatorDoes();
    });
    // A stray dialog must not hang the test.
    QTimer::singleShot(TestEnv::scaledMs(20000), &dialog, [&] { dialog.done(-1); });
    return dialog.exec();
}

TEST(CallRoomSelectDialog, OffersOneLargeButtonPerRoom)
{
    CallRoomSelectDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Select room for a guest");
    EXPECT_EQ(dialog.objectName(), "CallRoomSelectDialog");
    EXPECT_EQ(dialog.styleSheet(), "color:black;");
    EXPECT_TRUE(dialog.code().isEmpty());
    auto* inner = dialog.findChild<QVBoxLayout*>("verticalLayout");
    ASSERT_NE(inner, nullptr);
    const QList<QPushButton*> buttons = dialog.roomButtons();
    ASSERT_EQ(buttons.size(), 3);
    const char* codes[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = buttons[i];
        EXPECT_EQ(inner->itemAt(i)->widget(), b) << "one under the other, A first";
        EXPECT_EQ(b->text(), QString("Room") + codes[i]);
        EXPECT_EQ(b->property("CODE").toString(), QString(codes[i]));
        EXPECT_EQ(b->minimumHeight(), 70);
        EXPECT_EQ(b->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        EXPECT_EQ(b->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    }
}

TEST(CallRoomSelectDialog, AClickChoosesAndClosingKeepsThePreviousChoice)
{
    if (!TestEnv::hasDisplay())
        GTEST_SKIP() << "needs an X display";
    CallRoomSelectDialog dialog;
    EXPECT_EQ(runModal(dialog, [&] { QTest::mouseClick(dialog.roomButtons()[1], Qt::LeftButton); }),
              QDialog::Accepted);
    EXPECT_EQ(dialog.code(), "B");

    // Escape, then the window's close control: rejected, "B" stays.
    EXPECT_EQ(runModal(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), QDialog::Rejected);
    EXPECT_EQ(dialog.code(), "B");
    EXPECT_EQ(runModal(dialog, [&] { dialog.close(); }), QDialog::Rejected);
    EXPECT_EQ(dialog.code(), "B");

    // The same dialog serves the next guest.
    EXPECT_EQ(runModal(dialog, [&] { QTest::mouseClick(dialog.roomButtons()[2], Qt::LeftButton); }),
              QDialog::Accepted);
    EXPECT_EQ(dialog.code(), "C");
}

} // namespace
