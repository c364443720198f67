/*
 * Builds the window that holds the overlay editors and remembers its selected tab. The constructor
 * creates the editors and restores the tab but leaves the window hidden; showMe then brings it up,
 * and on the first call also places it and runs init on the lower-third and reactions editors. The
 * tab is written back when the application is about to quit.
 */
#include "overlays/SubtitlesAndScrollingTextEditor.h"
#include "core/SettingsManager.h"
#include "overlays/FBOverlayEditor.h"
#include "overlays/MOContainer.h"
#include "overlays/ScrollingTextEditor.h"
#include "overlays/SubtitlesEditor.h"

#include "ui_SubtitlesAndScrollingTextEditor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QScreen>

namespace {
const char kGroup[] = "SubtitlesAndScrollingText";
const char kKey[] = "Settings";
}

SubtitlesAndScrollingTextEditor::SubtitlesAndScrollingTextEditor(QWidget* parent)
    : QWidget(parent), ui(new Ui::SubtitlesAndScrollingTextEditor)
{
    ui->setupUi(this);

    // The page's layout becomes each editor's parent.
    subtitles = new SubtitlesEditor(nullptr);
    ui->subtitlesTab->layout()->addWidget(subtitles);
    ui->scrollingTextTab->layout()->addWidget(new ScrollingTextEditor(nullptr));
    fbOverlay = new FBOverlayEditor(nullptr);
    ui->fbTab->layout()->addWidget(fbOverlay);
    media = new MOContainer(nullptr);
    ui->mediaoverlayTab->layout()->addWidget(media);

    setAttribute(Qt::WA_StyledBackground, true);
    loadData();
    hide();
    connect(qApp, &QCoreApplication::aboutToQuit, this, &SubtitlesAndScrollingTextEditor::saveData);
}

SubtitlesAndScrollingTextEditor::~SubtitlesAndScrollingTextEditor() = default;

QRect SubtitlesAndScrollingTextEditor::firstPlacement(const QRect& available, int height)
{
    // Only the size of the available area counts: a height of 1040 and a window 600 high give y =
    // 440.
    return QRect(5, available.height() - height, 400, height);
}

int SubtitlesAndScrollingTextEditor::storedTab(const QByteArray& settings)
{
    // Nothing stored selects tab 0, as does unreadable JSON or a missing key; a stored 7 gives -1,
    // on which loadData changes nothing.
    if (settings.isEmpty())
        return 0;
    const int tab = QJsonDocument::fromJson(settings).object().value("selectedTab").toInt(0);
    return tab >= 0 && tab <= 3 ? tab : -1;
}

void SubtitlesAndScrollingTextEditor::loadData()
{
    const int tab = storedTab(SettingsManager().getValue(kKey, kGroup).toByteArray());
    // A stored index that names no tab leaves the form's choice.
    if (tab >= 0)
        ui->tabWidget->setCurrentIndex(tab);
}

void SubtitlesAndScrollingTextEditor::saveData()
{
    QJsonObject state;
    state.insert("selectedTab", ui->tabWidget->currentIndex());
    SettingsManager().setValue(kKey, QJsonDocument(state).toJson(QJsonDocument::Indented), kGroup);
}

void SubtitlesAndScrollingTextEditor::showMe()
{
    if (firstShow) {
        firstShow = false;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            setGeometry(firstPlacement(screen->availableGeometry(), height()));
        // SubtitlesEditor reads its settings and connects to the scene in init, while
        // ScrollingTextEditor does both in its constructor.
        subtitles->init();
        if (fbOverlay)
            fbOverlay->init();
    }
    // Clears only the minimised bit, so a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}
