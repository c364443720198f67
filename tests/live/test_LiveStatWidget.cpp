// The statistics strips: what a row and a column show for the counters of a
// statistics object, the number format, and the clicks.
#include "live/FBStat.h"
#include "live/Comments.h"
#include "live/LiveStatWidget.h"
#include "live/StatWidget.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WebEngineTestEnv.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class LiveStatWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TestEnv::hasDisplay())
            GTEST_SKIP() << "no X display";
        WebEngineTestEnv::prepare();
        settingsPath = getSettingsDir() + "/mixer.ini";
        QFile::remove(settingsPath);
        SettingsManager::setGlobalSettingsFilePath(settingsPath);
        // Nothing answers here: the comments page is never loaded.
        SettingsManager("LiveStat").setValue("CommentsPageRoot", "http://127.0.0.1:9");
        stat.reset(new FBStat);
        row.reset(new LiveStatWidget(10, nullptr));
        column.reset(new LiveStatWidget(20, nullptr));
        row->setLiveStat(stat.get());
        column->setLiveStat(stat.get());
        row->show();
        column->show();
    }
    void TearDown() override { QFile::remove(settingsPath); }

    // Visible counters of a strip, in strip order, with their texts.
    static QStringList shown(const LiveStatWidget& strip)
    {
        QStringList out;
        for (const QString& name : LiveStatWidget::counterNames()) {
            StatWidget* w = strip.counter(name);
            if (w->isVisibleTo(const_cast<LiveStatWidget*>(&strip)))
                out << name + "=" + w->valueText();
        }
        return out;
    }
    static QString iconStyle(StatWidget* w) { return w->findChild<QLabel*>("lblImage")->styleSheet(); }

    QString settingsPath;
    std::unique_ptr<FBStat> stat;
    std::unique_ptr<LiveStatWidget> row, column;
};

} // namespace

TEST(StatWidgetFormat, NumbersAboveOneHundredThousandInThousands)
{
    struct Case { int value; const char* text; };
    const Case cases[] = {{1, "1"},          {-3, "-3"},           {99999, "99999"},
                          {100000, "100000"}, {100001, "100.0 K"}, {123456, "123.5 K"},
                          {250000, "250.0 K"}};
    for (const Case& c : cases)
        EXPECT_EQ(StatWidget::formatValue(c.value), c.text) << c.value;
}

TEST_F(LiveStatWidgetTest, FreshStripsThenDemonstrationThenStop)
{
    // A row shows the dark eye alone; a column shows nothing.
    EXPECT_EQ(shown(*row), QStringList{"EYE=***"});
    EXPECT_EQ(iconStyle(row->counter("EYE")), "image:url(:FB_EYE_BLACK);");
    EXPECT_TRUE(shown(*column).isEmpty());
    // Every icon named by the strips is compiled in, in both forms.
    for (const QString& name : LiveStatWidget::counterNames()) {
        EXPECT_FALSE(QPixmap(":FB_" + name).isNull()) << name.toStdString();
        EXPECT_FALSE(QPixmap(":FB_" + name + "_BLACK").isNull()) << name.toStdString();
    }

    stat->doFakeStat();
    const QStringList demo{"EYE=1200", "LIKE=5632", "LOVE=180", "HAHA=12300",
                           "WOW=78",   "SAD=22",    "ANGRY=1",  QString::fromUtf8("COMMENTS=240 \u00bb")};
    EXPECT_EQ(shown(*row), demo);
    EXPECT_EQ(shown(*column), demo);
    EXPECT_EQ(iconStyle(row->counter("EYE")), "image:url(:FB_EYE);");
    EXPECT_EQ(row->counter("COMMENTS")->cursor().shape(), Qt::PointingHandCursor);

    stat->stop();
    EXPECT_EQ(shown(*row), QStringList{"EYE=***"});
    EXPECT_TRUE(shown(*column).isEmpty());
    // The pointing hand stays for the next time the counter shows.
    EXPECT_EQ(row->counter("COMMENTS")->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(LiveStatWidgetTest, OnlyTheCommentsCounterOpensThePageAndOnlyWhileRunning)
{
    LogCapture log;
    stat->doFakeStat();
    stat->stop();
    // Stopped: the click opens nothing. (A stopped strip hides the counter,
    // so the slot stands in for the click.)
    row->onCommentsClick();
    EXPECT_FALSE(stat->commentsWindow()->isVisible());

    stat->doFakeStat();
    for (const QString& name : LiveStatWidget::counterNames()) {
        if (name != "COMMENTS")
            QTest::mouseClick(row->counter(name), Qt::LeftButton);
    }
    EXPECT_FALSE(stat->commentsWindow()->isVisible());
    EXPECT_TRUE(log.linesStartingWith("FB COMMENTS URL:").isEmpty());

    QTest::mouseClick(row->counter("COMMENTS"), Qt::LeftButton);
    EXPECT_TRUE(stat->commentsWindow()->isVisible());
    const QStringList lines = log.linesStartingWith("FB COMMENTS URL:");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("/comments/fbcomments.html?live_id=fake_live_id&auth_token=")) << lines[0].toStdString();
    stat->commentsWindow()->hide();
}
