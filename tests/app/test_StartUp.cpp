// What the program settles before its first window: the display check, the
// application attributes, the style sheet and its pictures, the Quit key.
#include "app/StartUp.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>

namespace {
// Sets an environment variable for one scope.
class EnvValue
{
public:
    EnvValue(const char* name, const QByteArray* value) : name(name), had(qEnvironmentVariableIsSet(name))
    {
        old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvValue()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    bool had;
    QByteArray old;
};
}

TEST(StartUp, TheDisplayCheckNamesWhatIsMissingInOneLine)
{
    {
        EnvValue platform("QT_QPA_PLATFORM", nullptr);
        EnvValue display("DISPLAY", nullptr);
        EnvValue wayland("WAYLAND_DISPLAY", nullptr);
        const QString why = displayProblem();
        EXPECT_TRUE(why.contains("DISPLAY")) << why.toStdString();
        EXPECT_FALSE(why.contains('\n'));
    }
    {
        const QByteArray w = "wayland-0";
        EnvValue platform("QT_QPA_PLATFORM", nullptr);
        EnvValue display("DISPLAY", nullptr);
        EnvValue wayland("WAYLAND_DISPLAY", &w);
        EXPECT_TRUE(displayProblem().contains("XWayland")) << displayProblem().toStdString();
    }
    {
        const QByteArray gone = ":987";
        EnvValue platform("QT_QPA_PLATFORM", nullptr);
        EnvValue display("DISPLAY", &gone);
        EXPECT_TRUE(displayProblem().contains("cannot open the X display \":987\"")) << displayProblem().toStdString();
    }
    if (TestEnv::hasDisplay())
        EXPECT_EQ(displayProblem(), QString());
}

TEST(StartUp, OpenGLAttributesAreSetByThePreparation)
{
    prepareProcess();
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_UseDesktopOpenGL));
    EXPECT_FALSE(qEnvironmentVariableIsEmpty("LP_NUM_THREADS"));
}

TEST(StartUp, TheStyleSheetStartsWithTheMainWindowAndItsPatternExists)
{
    const QString sheet = applicationStyleSheet();
    EXPECT_TRUE(sheet.startsWith("MainWindow {background-color: #1A192E;background-image: url(:PATTERN);}\n"));
    EXPECT_TRUE(sheet.contains("QPushButton:checked {margin:6px;background-color:#FC444B;color:white;"
                               "border:1px solid lightgray;border-radius:2px;}"));
    EXPECT_TRUE(sheet.contains("AdvancedMainScene {background-image: url(:PATTERN);}"));
    EXPECT_EQ(sheet.count('{'), 43);
    EXPECT_EQ(sheet.count('{'), sheet.count('}'));

    initShellResources();
    EXPECT_FALSE(QImage(":PATTERN").isNull());
    EXPECT_FALSE(QImage(":APP_ICON").isNull());
}

TEST(StartUp, QuitIsCtrlAltQ)
{
    EXPECT_EQ(quitShortcut(), QKeySequence("Ctrl+Alt+Q"));
}
