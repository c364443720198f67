#include "app/MainWindow.h"
#include "app/CLApplication.h"
#include "app/LogsDlg.h"
#include "app/MAC_DevicesFakeReader.h"
#include "app/PreviewWindow.h"
#include "app/QuitOnSignal.h"
#include "app/ShellSeam.h"
#include "app/SparkleAutoUpdater.h"
#include "app/StartUp.h"
#include "app/TrayNotificationsHelper.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "app/AdvancedMainScene.h"
#include "live/FBStat.h"
#include "live/LiveStatWidget.h"
#include "sceneui/MainPanel.h"
#include "sceneui/SceneUiShell.h"

#include "ui_MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDebug>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QOpenGLContext>
#include <QShortcut>
#include <QTimer>

MainWindow::MainWindow(QWidget* parent, ShellParts shellParts)
    : QMainWindow(parent), parts(std::move(shellParts)), ui(new Ui::MainWindow)
{
    // The live page's WebSocket server, the audience statistics and the
    // advanced live settings are made here once they exist.

    const QString config = getSettingsDir() + QDir::separator() + "mixer.ini";
    qDebug() << "*** Config path: " << config;
    SettingsManager::setGlobalSettingsFilePath(config);

    ui->setupUi(this);
    warmUpDevices();
    start_part1();
    detectVersion();
    setContextMenuPolicy(Qt::NoContextMenu);

    // The tool bar and menus arrive with the go-live controls; the Quit
    // command is here from the start.
    quit = new QAction(tr("Quit %1").arg(getBundleName()), this);
    quit->setShortcut(quitShortcut());
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [] { QuitOnSignal::quitProgram(); });
    addAction(quit);

    status = new QLabel(this);
    ui->statusBar->addPermanentWidget(status, 0);
    // The audience statistics: a row in the status bar, a hidden shortcut
    // for the demonstration fill.
    fbStat.reset(new FBStat);
    auto* statsRow = new LiveStatWidget(10, this);
    statsRow->setLiveStat(fbStat.get());
    ui->statusBar->addPermanentWidget(statsRow, 1);
    auto* fakeStat = new QShortcut(QKeySequence("Ctrl+Shift+F11"), this);
    fakeStat->setContext(Qt::ApplicationShortcut);
    connect(fakeStat, &QShortcut::activated, fbStat.get(), &FBStat::doFakeStat);

    initCallPanel();
}

MainWindow::~MainWindow()
{
    delete preview;
    preview = nullptr;
    if (manager) {
        stopEngine();
        if (global_manager == manager)
            global_manager = nullptr;
        delete manager;
        manager = nullptr;
    }
    delete ui;
}

void MainWindow::warmUpDevices()
{
    auto* reader = new MAC_DevicesFakeReader(parts.listVideoDevices);
    reader->start(QThread::InheritPriority);
    if (reader->wait(parts.deviceWarmUpLimitMs)) {
        delete reader;
        return;
    }
    // A device that hangs the enumeration must not keep the window from opening.
    qDebug() << "DEVICE LIST IS SLOW: going on without it";
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
}

void MainWindow::start_part1()
{
    if (parts.hasAudioOutput && !parts.hasAudioOutput()) {
        ShellSeam::current().message(this, QMessageBox::Critical, "AUDIO ERROR", "Not found audio output",
                                     QMessageBox::Ok);
        return;
    }
    manager = new Manager(this);
    global_manager = manager;
    // Connection errors, the air-statistics and record timers join here with
    // the go-live and record controls.

    manager->start(getSQMode() ? 1080 : 1920, 1080);

    // The panel repaints the previews after each mix and, on its first
    // showing, starts the clocks.
    connectSceneWindows();
    panel = new MainPanel(this, [this](QOpenGLContext* share) { startRealTimeEngine(share); });
    ui->top->addWidget(panel);

    TrayNotificationsHelper::instance();
}

void MainWindow::detectVersion()
{
    const QString title = getBundleTitle();
    setWindowTitle(title);
    if (manager)
        manager->logger_str(title + " (" + getBundleVersion() + ")");
}

void MainWindow::initCallPanel()
{
    // The call panel is placed here, beside the main window's top edge, once
    // the guest calls exist.
}

void MainWindow::setApp(CLApplication& app)
{
    makePreviewWindow();
    connect(&app, &CLApplication::sigDockClicked, this, &MainWindow::onDockClicked);
}

void MainWindow::makePreviewWindow()
{
    if (preview)
        return;
    preview = new PreviewWindow(nullptr);
    preview->hide();
    // Its "OnAir" and "Rec" buttons and statistics column are wired with the
    // go-live and record controls.
    connect(preview, &PreviewWindow::showMainWindow, this, &MainWindow::showNormal);
    auto* statsColumn = new LiveStatWidget(20, preview);
    statsColumn->setGeometry(4, 0, 80, 180);
    statsColumn->setLiveStat(fbStat.get());
}

MainWindow::DockClick MainWindow::dockClickAction(bool visible, bool minimised)
{
    if (!visible)
        return DockClick::Show;
    return minimised ? DockClick::Restore : DockClick::Raise;
}

void MainWindow::onDockClicked()
{
    switch (dockClickAction(isVisible(), isMinimized())) {
    case DockClick::Restore:
        if (preview)
            preview->hide();
        setWindowState(Qt::WindowActive);
        break;
    case DockClick::Raise:
        activateWindow();
        raise();
        break;
    case DockClick::Show:
        if (preview)
            preview->hide();
        show();
        break;
    }
}

void MainWindow::setVisible(bool visible)
{
    qDebug() << "------------- SET MAIN VISIBLE -------------------";
    QMainWindow::setVisible(visible);
    if (!visible || !firstShow)
        return;
    firstShow = false;
    if (!manager)
        return;
    restoreEngineSettings();
    // The last scenes are restored here with the configuration files; until
    // then every run starts with the bundle's default scene.
    const QString defaultScene = QCoreApplication::applicationDirPath() + "/../Resources/SCENES/A_scene.png";
    if (panel && panel->sceneBoxes().isEmpty() && QFile::exists(defaultScene))
        panel->addScene(defaultScene, false);
}

void MainWindow::restoreEngineSettings()
{
    SettingsManager settings("Settings");
    const QString background = settings.getStringValue("Background");
    const QString logo = settings.getStringValue("Logo");
    const QString position = settings.getStringValue("LogoPosition");
    const int percent = settings.getValue("LogoPercent", QString(), -1).toInt();
    manager->setBackground(background);
    manager->refreshLogo(logo, position, percent);
    manager->setIgnoreOptimization(getIgnoreOptimizationFlag());
}

void MainWindow::startRealTimeEngine(QOpenGLContext* share)
{
    if (manager && !engineStopped)
        manager->setCommonOpenGLContext(share);
}

PreviewRepaint* MainWindow::previewRepaint() const
{
    return panel ? panel->previewRepaint() : nullptr;
}

void MainWindow::connectSceneWindows()
{
    SceneUiShell::Calls calls;
    calls.runDialog = [](QDialog* dialog) { return ShellSeam::current().runDialog(dialog); };
    calls.openFileName = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return ShellSeam::current().openFileName(parent, caption, dir, filter);
    };
    calls.notify = [](const QString& title, const QString& text) {
        TrayNotificationsHelper::instance()->showMessage(title, text);
    };
    calls.openUrl = [](const QString& url) { return ShellSeam::current().openUrl(QUrl(url)); };
    calls.makeGridWindow = [](std::function<void()> onClose) -> QWidget* {
        auto* grid = new AdvancedMainScene(nullptr);
        QObject::connect(grid, &AdvancedMainScene::onClose, grid, [onClose] { onClose(); });
        return grid;
    };
    calls.host = [](QWidget* window, QWidget* child) {
        if (auto* grid = qobject_cast<AdvancedMainScene*>(window))
            grid->setChild(child);
    };
    SceneUiShell::install(calls);
}

void MainWindow::stopEngine()
{
    if (manager && !engineStopped) {
        manager->stop();
        engineStopped = true;
    }
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !preview)
        return;
    if (isMinimized())
        preview->showPreview();
    else
        preview->hide();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    clean_and_stop();
    event->accept();
}

void MainWindow::clean_and_stop()
{
    // The scene layout is saved here once the scene panel exists.
    stopEngine();
    delete preview;
    preview = nullptr;
}

void MainWindow::onNeedShowPreviewWindow()
{
    if (preview)
        preview->show();
}

void MainWindow::checkUpdates()
{
    if (!autoUpdater)
        autoUpdater.reset(new SparkleAutoUpdater);
    autoUpdater->checkForUpdates();
}

void MainWindow::onInfoLog()
{
    if (!manager)
        return;
    LogsDlg dialog(nullptr);
    ShellSeam::current().runDialog(&dialog);
}
