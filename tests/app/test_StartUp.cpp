// What the program settles before its first window: the display check, the
// application attributes, the style sheet and its pictures, the Quit key.
#include "app/StartUp.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>
#include <cstring>
#include <gtest/gtest.h>
#include <malloc.h>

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

// Half the cores at most, so the encoders and decoders keep theirs on a
// laptop, and no more than the compositor's frame needs on a large machine.
TEST(StartUp, RasterizerThreadsFollowTheCores)
{
    struct Case
    {
        int cores;
        int threads;
    };
    const Case cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 3},
                          {8, 4}, {12, 6}, {13, 6}, {15, 6}, {16, 6}, {64, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(rasterizerThreads(c.cores), c.threads) << c.cores << " cores";
}

// An explicit count (the operator's, a benchmark's) wins over the derived one.
TEST(StartUp, AnExplicitRasterizerThreadCountIsKept)
{
    const QByteArray three = "3";
    {
        EnvValue threads("LP_NUM_THREADS", &three);
        prepareProcess();
        EXPECT_EQ(qgetenv("LP_NUM_THREADS"), "3");
    }
    {
        EnvValue threads("LP_NUM_THREADS", nullptr);
        prepareProcess();
        EXPECT_EQ(qgetenv("LP_NUM_THREADS").toInt(), rasterizerThreads(QThread::idealThreadCount()));
    }
}

// A 1080p picture freed must not make the next large block come from the
// heap: those stay mapped for themselves, so freeing them returns the memory.
TEST(StartUp, LargeBlocksStayMappedAfterAPictureIsFreed)
{
    if (ProcessMemory::allocatorSlackMb() > 0)
        GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
    prepareProcess();
    for (size_t bytes : {size_t(1920 * 1080 * 4), size_t(4 << 20)}) {
        void* picture = malloc(bytes);
        ASSERT_NE(picture, nullptr);
        memset(picture, 1, bytes);
        free(picture);
        const size_t mappedBefore = mallinfo2().hblks;
        void* block = malloc(size_t(kLargeBlockBytes) * 2);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(mallinfo2().hblks, mappedBefore + 1) << "after freeing " << bytes << " bytes";
        free(block);
    }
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
