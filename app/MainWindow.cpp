/*
 * Builds the main window around one engine and connects the operator's buttons, menus and dialogs
 * to it. The constructor sets up settings, engine, overlays, live parts, tool bar and menus in
 * that order, since later steps use what earlier ones made. Going live runs from a button press or
 * a stream request through onStartStream, a polled connecting state and goOnAir, and ends in
 * stopLive. Manager and panel stay null when no audio output is found, so handlers test for that.
 * Closing ends stream and recording, saves the scenes and then stops the engine.
 */
#include "app/MainWindow.h"
#include "app/AirStatistics.h"
#include "app/CLApplication.h"
#include "app/ConfigDocument.h"
#include "app/GoLive.h"
#include "app/LogsDlg.h"
#include "app/MAC_DevicesFakeReader.h"
#include "app/PreviewWindow.h"
#include "app/QuitOnSignal.h"
#include "app/ShellSeam.h"
#include "app/SparkleAutoUpdater.h"
#include "app/StartUp.h"
#include "app/TrayNotificationsHelper.h"
#include "calls/CallPanel.h"
#include "core/MainScene.h"
#include "core/Manager.h"
#include "core/SettingsManager.h"
#include "core/UserFolders.h"
#include "app/AdvancedMainScene.h"
#include "live/FBStat.h"
#include "live/LiveStatWidget.h"
#include "app/AirWidget.h"
#include "app/BrowserLocator.h"
#include "app/CSettingsDlg.h"
#include "platform/DisplaySleepAssertion.h"
#include "app/MiniButtons.h"
#include "app/StartRecordDialog.h"
#include "live/LiveStreamWSServer.h"
#include "live/PortTesterWidget.h"
#include "live/ProSettingsDlg.h"
#include "live/RemoteCtrl.h"
#include "live/ServicePages.h"
#include "live/StreamSettings.h"
#include "live/StreamingModeSelectDialog.h"
#include "live/TWOnAir.h"
#include "overlays/FBOverlayEditor.h"
#include "overlays/ImportManager.h"
#include "overlays/LogoSettings.h"
#include "overlays/MOContainer.h"
#include "overlays/MOWidget.h"
#include "overlays/ScrollingTextEditor.h"
#include "overlays/SlidesSetup.h"
#include "sources/ImageSource.h"
#include "overlays/SubtitlesAndScrollingTextEditor.h"
#include "sceneui/CVolumeWidget.h"
#include "sceneui/CaptureSelectDialog.h"
#include "sceneui/MainPanel.h"
#include "sceneui/SceneUiShell.h"

#include "ui_MainWindow.h"

#include <QAction>
#include <algorithm>
#include <QScreen>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>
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
    // The path must be set before anything reads a setting; start_part1 already asks for the
    // square mode to size the engine.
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
    // Application context lets the shortcut work while another of the program's windows has the
    // focus.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [] { QuitOnSignal::quitProgram(); });
    // Adding the action to the window itself makes its shortcut active, as neither buildMenus nor
    // buildToolBar holds it.
    addAction(quit);

    status = new QLabel(this);
    ui->statusBar->addPermanentWidget(status, 0);
    // The audience statistics: a row in the status bar, a hidden shortcut
    // for the demonstration fill.
    fbStat.reset(new FBStat);
    portTester.reset(new PortTesterWidget(nullptr));
    auto* statsRow = new LiveStatWidget(10, this);
    statsRow->setLiveStat(fbStat.get());
    // Stretch 1 gives this row the spare width, while the status label with stretch 0 keeps to its
    // own size.
    ui->statusBar->addPermanentWidget(statsRow, 1);
    auto* fakeStat = new QShortcut(QKeySequence("Ctrl+Shift+F11"), this);
    fakeStat->setContext(Qt::ApplicationShortcut);
    connect(fakeStat, &QShortcut::activated, this, &MainWindow::onFakeStatShortcut);

    // fbStat must exist by now, because the overlay editor is given a pointer to it. buildToolBar
    // comes later, since it adds the Overlays button only when the overlays window was made.
    makeOverlaysWindow();
    makeLiveParts();
    buildToolBar();
    buildMenus();

    initCallPanel();
}

// Takes down what uses the engine before the engine itself. After a normal close, clean_and_stop
// has already stopped the engine and cleared preview, so those steps find nothing left to do.
MainWindow::~MainWindow()
{
    remoteCtrl.reset(); // holds the compositor and the audio panel
    // Its editors reach the engine while they go.
    overlays.reset();
    direct.reset();
    wsServer.reset();
    delete preview;
    preview = nullptr;
    if (manager) {
        stopEngine();
        // The global pointer is cleared only while it still names this window's engine; another
        // one is left alone.
        if (global_manager == manager)
            global_manager = nullptr;
        // The engine is also a Qt child of this window. Deleting it here takes it off the child
        // list, so the base destructor does not delete it again, and it goes before the remaining
        // child widgets.
        delete manager;
        manager = nullptr;
    }
    delete ui;
}

// Waits at most deviceWarmUpLimitMs for the listing to end, which bounds how long the constructor
// is held up. A finished reader is deleted at once, a late one through its finished signal.
void MainWindow::warmUpDevices()
{
    // Has no parent, so destroying this window cannot destroy a thread that is still running,
    // which Qt treats as fatal.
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
    // An unset check counts as passed. When the check fails, the method returns with manager and
    // panel still null and the window opens without an engine.
    if (parts.hasAudioOutput && !parts.hasAudioOutput()) {
        ShellSeam::current().message(this, QMessageBox::Critical, "AUDIO ERROR", "Not found audio output",
                                     QMessageBox::Ok);
        return;
    }
    manager = new Manager(this);
    // Parts that are not handed the engine, the log window for one, reach it through this global.
    global_manager = manager;
    // Connection errors, the air-statistics and record timers join here with
    // the go-live and record controls.

    manager->start(getSQMode() ? 1080 : 1920, 1080);

    // The panel repaints the previews after each mix and, on its first
    // showing, starts the clocks.
    connectSceneWindows();
    // The callback hands the OpenGL context it is given to the engine. The shell hooks are
    // installed just before, so they are in place when the panel is built.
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
    // Made now so the rooms exist before any slot asks for a guest; shown
    // when a room is chosen.
    CallPanel* panel = CallPanel::instance();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // QRect::right() is the last column inside the area, hence the + 1: an area from 0 to 1919
        // and a panel 400 wide give x = 1520, flush with the right edge.
        panel->move(area.right() + 1 - panel->frameGeometry().width(), area.top());
    }
}

// Finishes the set-up that needs the application object. The preview is made first, so the first
// icon click already finds it.
void MainWindow::setApp(CLApplication& app)
{
    makePreviewWindow();
    connect(&app, &CLApplication::sigDockClicked, this, &MainWindow::onDockClicked);
}

void MainWindow::makePreviewWindow()
{
    // A second call keeps the existing window, which also avoids connecting its buttons twice.
    if (preview)
        return;
    // Without a parent Qt does not delete it along with the main window; clean_and_stop or the
    // destructor does.
    preview = new PreviewWindow(nullptr);
    preview->hide();
    // Its statistics column is wired with the audience statistics.
    connect(preview, &PreviewWindow::showMainWindow, this, &MainWindow::showNormal);
    auto* statsColumn = new LiveStatWidget(20, preview);
    statsColumn->setGeometry(4, 0, 80, 180);
    statsColumn->setLiveStat(fbStat.get());
    // The small buttons run the same slots as the tool bar, so starting and stopping work alike
    // from both windows.
    connect(preview->miniButtons()->cmdLive(), &QPushButton::clicked, this, &MainWindow::onAirTriggered);
    connect(preview->miniButtons()->cmdRec(), &QPushButton::clicked, this, &MainWindow::onRecTriggered);
}

// Visibility is tested first because a minimised window still counts as visible in Qt: (true,
// true) gives Restore, (true, false) gives Raise and (false, true) gives Show.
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
        // Replaces the whole window state, which drops the minimised flag along with any other.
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

// Runs the restore steps once, on the first call that shows the window. Later hiding and showing,
// for instance from the icon, leaves the engine's settings and the scenes alone.
void MainWindow::setVisible(bool visible)
{
    qDebug() << "------------- SET MAIN VISIBLE -------------------";
    QMainWindow::setVisible(visible);
    if (!visible || !firstShow)
        return;
    // Cleared before the restore, so a nested call during it cannot start it a second time.
    firstShow = false;
    if (!manager)
        return;
    restoreEngineSettings();
    restoreLastConfig();
}

// Pushes the stored background, logo and preview setting to the engine. It uses manager without a
// test, so the caller must have checked it, as setVisible does.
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

// The panel calls this with the context to share. Once stopEngine has run the call is ignored, so
// a late showing does not set up a stopped engine.
void MainWindow::startRealTimeEngine(QOpenGLContext* share)
{
    if (manager && !engineStopped)
        manager->setCommonOpenGLContext(share);
}

PreviewRepaint* MainWindow::previewRepaint() const
{
    return panel ? panel->previewRepaint() : nullptr;
}

// Fills the hooks through which the layers below the shell ask for dialogs, notices and the grid
// window. The dialog and URL hooks look up ShellSeam::current() when they run, not now, so they
// use whichever seam is current at that moment.
void MainWindow::connectSceneWindows()
{
    SceneUiShell::Calls calls;
    calls.runDialog = [](QDialog* dialog) { return ShellSeam::current().runDialog(dialog); };
    calls.openFileName = [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
        return ShellSeam::current().openFileName(parent, caption, dir, filter);
    };
    // The file dialogs of the layers below the shell.
    ImageSource::chooseFile = [](const QString& caption, const QString& dir, const QString& filter) {
        return ShellSeam::current().openFileName(nullptr, caption, dir, filter);
    };
    SlidesSetup::pickFiles = [](const QString& caption, const QString& dir, const QString& filter) {
        return ShellSeam::current().openFileNames(nullptr, caption, dir, filter);
    };
    calls.notify = [](const QString& title, const QString& text) {
        TrayNotificationsHelper::instance()->showMessage(title, text);
    };
    calls.openUrl = [](const QString& url) { return ShellSeam::current().openUrl(QUrl(url)); };
    calls.makeGridWindow = [](std::function<void()> onClose) -> QWidget* {
        auto* grid = new AdvancedMainScene(nullptr);
        // The grid window is the context object, so the connection ends when that window is
        // destroyed.
        QObject::connect(grid, &AdvancedMainScene::onClose, grid, [onClose] { onClose(); });
        return grid;
    };
    calls.host = [](QWidget* window, QWidget* child) {
        // setChild only remembers the widget for later resizing. A window of another type fails
        // the cast and is ignored.
        if (auto* grid = qobject_cast<AdvancedMainScene*>(window))
            grid->setChild(child);
    };
    calls.importPackage = [] { return ImportManager(nullptr).open(); };
    SceneUiShell::install(calls);
}

// Both clean_and_stop and the destructor come here, and the flag lets only the first call through.
// The same flag keeps startRealTimeEngine and the saving of scenes from using a stopped engine.
void MainWindow::stopEngine()
{
    if (manager && !engineStopped) {
        manager->stop();
        engineStopped = true;
    }
}

// Brings in the small preview while the main window is minimised and hides it on any other state
// change, such as maximising.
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

// The order matters: stream and recording end while the engine still runs, the scenes are saved
// before it stops, and the preview goes last because stopLive and stopRecording still set its
// buttons. On a second call the engine counts as stopped, so the scenes are not saved again.
void MainWindow::clean_and_stop()
{
    if (isLive() || isConnecting())
        stopLive(tr("no stream"));
    if (isRecording())
        stopRecording();
    if (manager && !engineStopped)
        saveLastConfig();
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
    // Kept as a member because the check goes on in the background after this method has returned.
    if (!autoUpdater)
        autoUpdater.reset(new SparkleAutoUpdater);
    autoUpdater->checkForUpdates();
}

void MainWindow::onInfoLog()
{
    if (!manager)
        return;
    // The dialog copies the log while it is built, so lines written while it is open do not appear
    // in it.
    LogsDlg dialog(nullptr);
    ShellSeam::current().runDialog(&dialog);
}

// ---- tool bar and menus ----------------------------------------------------

void MainWindow::buildToolBar()
{
    QToolBar* bar = ui->mainToolBar;
    bar->setIconSize(QSize(44, 44));
    auto addButton = [this, bar](QToolButton* button, const QString& text, const QString& tip) {
        button->setText(text);
        if (!tip.isEmpty())
            button->setToolTip(tip);
        button->setCursor(Qt::PointingHandCursor);
        bar->addWidget(button);
        return button;
    };
    airButton = new AirWidget(this);
    airButton->setObjectName("liveButton");
    bar->addWidget(airButton);
    connect(airButton, &QToolButton::clicked, this, &MainWindow::onAirTriggered);

    recButton = addButton(new QToolButton(this), tr("Rec"), QString());
    recButton->setObjectName("recButton");
    connect(recButton, &QToolButton::clicked, this, &MainWindow::onRecTriggered);

    // An empty widget that sets the live and record buttons apart from the rest.
    auto* gap = new QWidget(this);
    gap->setMinimumHeight(30);
    bar->addWidget(gap);

    auto* addScene = addButton(new QToolButton(this), tr("Add Scene"), tr("Add scene"));
    connect(addScene, &QToolButton::clicked, this, &MainWindow::onAddScene);
    auto* addMic = addButton(new QToolButton(this), tr("Add Mic"), tr("Add a sound device"));
    connect(addMic, &QToolButton::clicked, this, &MainWindow::onAudioCaptureSelect);
    auto* logo = addButton(new QToolButton(this), tr("Logo and Background"), tr("Add logo & background"));
    logo->setObjectName("logoButton");
    connect(logo, &QToolButton::clicked, this, &MainWindow::onLogoSettingsTriggered);
    // Without an engine there is no overlays window, and then no button for it either.
    if (overlays) {
        auto* overlaysButton = addButton(new QToolButton(this), tr("Overlays"), tr("Lower third etc"));
        overlaysButton->setObjectName("overlaysButton");
        connect(overlaysButton, &QToolButton::clicked, overlays.get(), &SubtitlesAndScrollingTextEditor::showMe);
    }
    // The style gives the buttons 130 px; the longest text ("Logo and
    // Background") needs more in most fonts.
    int widest = 0;
    // Looks at each tool button on the bar, the Live button included; the gap widget fails the
    // cast and is skipped.
    for (QAction* action : bar->actions())
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
            widest = std::max(widest, button->fontMetrics().horizontalAdvance(button->text()));
    // Adds 12 px to the widest text and never goes below 130: a text of 150 px gives 162, one of
    // 100 px stays at 130.
    bar->setStyleSheet(QString("QToolButton {width:%1px;}").arg(std::max(130, widest + 12)));
}

void MainWindow::makeOverlaysWindow()
{
    // The editors hand their pictures to the engine's compositor.
    if (!manager)
        return;
    // These functions are how MOWidget gets a volume strip and refreshes it. They are set before
    // the editors are made, so widgets built along with them can already use them.
    MOWidget::VolumeStrip strip;
    strip.make = [](IAudioSource* source) -> QWidget* { return new CVolumeWidget(source, nullptr); };
    // The strip comes back as a plain QWidget, so it is cast before use; another kind of widget is
    // left alone.
    strip.refreshLevel = [](QWidget* w) {
        if (auto* volume = qobject_cast<CVolumeWidget*>(w))
            volume->refreshLevel();
    };
    MOWidget::setVolumeStrip(strip);
    overlays.reset(new SubtitlesAndScrollingTextEditor(nullptr));
    overlays->fbOverlayEditor()->setShortcut("Alt+F", this);
    overlays->fbOverlayEditor()->setFBStat(fbStat.get());
    overlays->moContainer()->setShortcuts(this);
}

void MainWindow::onLogoSettingsTriggered()
{
    LogoSettings dialog(nullptr);
    ShellSeam::current().runDialog(&dialog);
}

void MainWindow::onImportDlgTriggered()
{
    // Made on first use and kept, so later calls reopen the same importer.
    if (!importer)
        importer.reset(new ImportManager(nullptr));
    importer->open();
}

void MainWindow::buildMenus()
{
    // Returns the action, so that an object name or a shortcut can be chained to the call.
    auto add = [this](QMenu* menu, const QString& text, void (MainWindow::*slot)()) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    QMenu* tools = menuBar()->addMenu(tr("Tools"));
    tools->setObjectName("menuTools");
    add(tools, tr("Settings"), &MainWindow::onActionSettingsTriggered);
    add(tools, tr("Import Tool"), &MainWindow::onImportDlgTriggered)->setObjectName("actionImportTool");
    add(tools, tr("Scene Customizer"), &MainWindow::onSCUrlTriggered);
    add(tools, tr("Lower Third Customizer"), &MainWindow::onLTUrlTriggered);
    add(tools, tr("FB Overlay Customizer"), &MainWindow::onFBUrlTriggered);
    add(tools, tr("Save config"), &MainWindow::onSaveConfigTriggered);
    add(tools, tr("Load config"), &MainWindow::onLoadConfigTriggered);
    // Without the service pages this is the way to go live.
    add(tools, tr("Direct Streaming"), &MainWindow::onDirectStreamingTriggered)
        ->setObjectName("actionDirectStreaming");
    QMenu* advanced = tools->addMenu("Advanced");
    add(advanced, tr("Stuff Folder"), &MainWindow::onConfigFolderTriggered);
    add(advanced, tr("NDI Output ON/OFF"), &MainWindow::onNDIOutputTriggered);
    add(advanced, tr("Remote Control"), &MainWindow::onRemoteCtrlTriggered);
    add(advanced, tr("Pro Settings"), &MainWindow::onProSettingsTriggered);

    QMenu* windows = menuBar()->addMenu(tr("Windows"));
    add(windows, tr("Bring All to Front"), &MainWindow::bringAll);
    add(windows, tr("Grid Style UI"), &MainWindow::onAdvancedUI)->setShortcut(QKeySequence("Ctrl+G"));

    QMenu* help = menuBar()->addMenu(tr("Help Center"));
    add(help, tr("Open Help Center"), &MainWindow::onOpenHelpCenter);
    add(help, tr("Quick Intro"), &MainWindow::onQuickIntro);
    add(help, tr("Network test"), &MainWindow::onPortTesterTriggered);
    add(help, tr("Logs"), &MainWindow::onInfoLog);
}

void MainWindow::onSCUrlTriggered()
{
    openMakerPage("WebSite", "/sc_customizer_v3/index.html");
}

void MainWindow::onLTUrlTriggered()
{
    openMakerPage("WebSite", "/lt_customizer_v3/index.html");
}

void MainWindow::onFBUrlTriggered()
{
    openMakerPage("WebSite", "/fboverlay_customizer_v3/index.html");
}

void MainWindow::onOpenHelpCenter()
{
    openMakerPage("HelpSite", "/");
}

void MainWindow::onQuickIntro()
{
    openMakerPage("HelpSite", "/fb_quick_start.html");
}

void MainWindow::onPortTesterTriggered()
{
    // The window was made hidden in the constructor; raise brings it forward when it is already
    // open behind others.
    portTester->show();
    portTester->raise();
}

void MainWindow::onFakeStatShortcut()
{
    fbStat->doFakeStat();
}

// Joins a stored site and a path and opens the result in the desktop's browser. An unset site and
// an unusable address end in the same message to the operator.
void MainWindow::openMakerPage(const QString& siteKey, const QString& path)
{
    // The maker's sites are settings ("WebSite", "HelpSite" of "ServicePages").
    const QString site = SettingsManager("ServicePages").getStringValue(siteKey).trimmed();
    // Plain text joining: the paths passed here begin with a slash, so a site stored with one at
    // its end would give two.
    const QUrl url(site + path);
    // A site typed without http or https in front fails the scheme test.
    if (site.isEmpty() || !url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
        ShellSeam::current().message(this, QMessageBox::Information, tr("Web page"),
                                     tr("The address of this web site is not set."));
        return;
    }
    ShellSeam::current().openUrl(url);
}

// The text goes to the engine as well as to the label, so both carry the same state. Without an
// engine only the label changes.
void MainWindow::setStatusBarMessage(QString text)
{
    if (manager)
        manager->setLiveStat(text);
    QMutexLocker lock(&statusLock);
    status->setText(text);
}

void MainWindow::onActionSettingsTriggered()
{
    CSettingsDlg dialog(nullptr);
    ShellSeam::current().runDialog(&dialog);
    // Read back from the settings and not from the dialog, so a cancelled dialog passes on the old
    // value. The square mode is not passed on here: start_part1 is where this window gives the
    // engine its canvas size.
    if (manager)
        manager->setIgnoreOptimization(getIgnoreOptimizationFlag());
}

void MainWindow::onProSettingsTriggered()
{
    proSettings->show();
    proSettings->raise();
}

void MainWindow::onRemoteCtrlTriggered()
{
    // Made on first use and then kept. Both pointers are null when the window runs without an
    // engine.
    if (!remoteCtrl)
        remoteCtrl.reset(new RemoteCtrl(manager ? manager->getMainScene() : nullptr,
                                        panel ? panel->audioPanel() : nullptr, nullptr));
    remoteCtrl->show();
    remoteCtrl->raise();
}

void MainWindow::onConfigFolderTriggered()
{
    ShellSeam::current().openUrl(QUrl::fromLocalFile(QDir::cleanPath(getSettingsDir())));
}

void MainWindow::onNDIOutputTriggered()
{
    if (!manager)
        return;
    // The returned value is the state after the switch, and it picks the notice.
    const bool on = manager->turnNDIOutput();
    TrayNotificationsHelper::instance()->showMessage(tr("NDI Output State"), on ? tr("Activated") : tr("Stopped"));
}

void MainWindow::onAddScene()
{
    if (panel)
        panel->onAddScene();
}

void MainWindow::onAudioCaptureSelect()
{
    if (!manager)
        return;
    CaptureSelectDialog dialog(CaptureAudioDevices, this);
    // An accepted dialog without a device is treated like a cancel: nothing is added.
    if (ShellSeam::current().runDialog(&dialog) != QDialog::Accepted || dialog.selectedDevice().isEmpty())
        return;
    manager->addSource("AUDIO", dialog.selectedDevice(), QVariant(QSize(0, 0)));
}

void MainWindow::onAdvancedUI()
{
    qDebug() << "ADVANCED MODE";
    if (panel)
        panel->turnGridUI();
}

void MainWindow::bringAll()
{
    showNormal();
    raise();
}

// ---- go live and record ------------------------------------------------------

void MainWindow::makeLiveParts()
{
    wsServer.reset(new LiveStreamWSServer(nullptr));
    // Requests from the live page and from the Direct Streaming window end in the same slot,
    // onStartStream.
    connect(wsServer.get(), &LiveStreamWSServer::startStream, this, &MainWindow::onStartStream);
    connect(wsServer.get(), &LiveStreamWSServer::stopStream, this, &MainWindow::onStopStream);
    proSettings.reset(new ProSettingsDlg(nullptr));
    airAssertion.reset(new DisplaySleepAssertion("Zentrovia Live streaming"));
    recAssertion.reset(new DisplaySleepAssertion("Zentrovia Recording"));
    // Must match the 10 s that AirStatistics::tick divides by: with a 5 s interval the shown rates
    // would be half the real ones.
    airStatTimer.setInterval(10000);
    connect(&airStatTimer, &QTimer::timeout, this, &MainWindow::updateAirStat);
    recTimer.setInterval(10000);
    connect(&recTimer, &QTimer::timeout, this, &MainWindow::updateRecStat);
    // Sets how soon a finished connection is noticed: the state is looked at about five times a
    // second.
    connectPoll.setInterval(200);
    connect(&connectPoll, &QTimer::timeout, this, &MainWindow::checkConnecting);
    if (manager) {
        connect(manager, &Manager::connectionError, this, &MainWindow::onConnectionError);
        // A warning only raises a tray notice; unlike connectionError it does not stop the stream.
        connect(manager, &Manager::warning, this, [](QString title, QString text) {
            TrayNotificationsHelper::instance()->showMessage(title, text);
        });
    }
}

// Handles a press in two halves. GoLive::beforeChoice stops a running or connecting stream or lets
// the press go on to the chooser, and GoLive::afterChoice turns the choice into one of the actions
// below. The web route ends with the service page opening in the browser; the stream itself starts
// later, when the server passes on a start request and onStartStream runs.
void MainWindow::onAirTriggered()
{
    switch (GoLive::beforeChoice(isLive() || isConnecting(), manager != nullptr)) {
    case GoLive::Press::Stop:
        stopLive(tr("no stream"));
        return;
    case GoLive::Press::Choose:
        break;
    default:
        return;
    }
    // Past the switch the manager is known to exist, as beforeChoice gives Choose only with an
    // engine.
    manager->notifyAudioExists();
    // Asks for the keys held at this moment; mustAsk uses them to decide whether the chooser has
    // to open.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    StreamingModeSelectDialog chooser(nullptr);
    // Stays true when the chooser need not ask, and getSelectedMode is then used without a dialog.
    bool chosen = true;
    if (chooser.mustAsk(held))
        chosen = ShellSeam::current().runDialog(&chooser) == QDialog::Accepted;
    const int mode = chooser.getSelectedMode();
    const QString browser = BrowserLocator::find();
    switch (GoLive::afterChoice(chosen, mode, ServicePages::isConfigured(mode), browser)) {
    case GoLive::Press::DirectWindow:
        onDirectStreamingTriggered();
        return;
    case GoLive::Press::ServiceNotSet:
        ShellSeam::current().message(this, QMessageBox::Warning, tr("Select service"),
                                     tr("The page address of this service is not set. Use Direct Streaming "
                                        "(Tools menu) to go live to your own RTMP server."));
        return;
    case GoLive::Press::NoBrowser:
        ShellSeam::current().message(
            this, QMessageBox::Critical, tr("Not found Chrome browser"),
            tr("Not found Chrome browser.<br/>The app requires Google Chrome. <br/> Please install it from ") +
                "<a style='color:white;' href='https://www.google.com/chrome/'>" + tr("here") + "</a>");
        return;
    case GoLive::Press::OpenPage:
        break;
    default:
        return;
    }
    // Set before the start, so the server has the list when the first page connects.
    wsServer->setAllowedOrigins(ServicePages::origins());
    wsServer->start(0);
    // The server must be started by now, because the page address carries the port it listens on.
    const QString address =
        ServicePages::pageAddress(mode, wsServer->serverPort(), getBundleVersion(), getSQMode());
    if (mode == ServicePages::Facebook)
        qDebug() << "FB URL:" << address;
    // Marked before the browser starts, so the page's request finds it set; onStartStream clears
    // it.
    wsServer->setStartPending(true);
    onNeedShowPreviewWindow();
    if (!ShellSeam::current().startProgram(browser, {address}))
        qDebug() << "BROWSER DID NOT START:" << browser;
}

// The window is made once and kept, so its signals are connected once as well. Later calls only
// bring it back to its start state and to the front.
void MainWindow::onDirectStreamingTriggered()
{
    if (!direct) {
        direct.reset(new TWOnAir(nullptr));
        connect(direct.get(), &TWOnAir::startStream, this, &MainWindow::onStartStream);
        connect(direct.get(), &TWOnAir::needPreviewWindow, this, &MainWindow::onNeedShowPreviewWindow);
        connect(direct.get(), &TWOnAir::online, this,
                [] { TrayNotificationsHelper::instance()->showMessage(tr("You're online"), QString()); });
    }
    direct->showStateStart();
    direct->raise();
}

// Turns the received object into stream settings, starts the audience statistics and asks the
// engine to connect. When the engine refuses, the statistics and the server's stream state are
// ended again and the reason is shown. Otherwise the window enters the connecting state and
// checkConnecting takes over.
void MainWindow::onStartStream(QJsonObject object)
{
    // Cleared ahead of the checks, since a request has arrived even if it is then ignored.
    wsServer->setStartPending(false);
    if (!manager)
        return;
    // A second request, such as one from the page while a direct stream runs, must not disturb the
    // first.
    if (isLive() || isConnecting()) {
        qDebug() << "START IGNORED: a stream is already running";
        return;
    }
    const StreamSettings s = StreamSettings::fromJson(object, getLiveAudioBitrate().toInt());
    // A live id of "NONE" leaves the statistics alone.
    fbStat->start(object.value("live_id").toString(), object.value("token").toString());
    // The live id and token go to the audience statistics, never to a log.
    qDebug() << "START AIR:" << s.describe();
    if (!manager->startRTMPAir(s.ssl, s.host, s.port, s.app, s.stream, s.width, s.height, s.videoKbps,
                               s.audioKbps)) {
        // Taken before the clean-up, so the engine's own reason is what gets shown; an empty one
        // gives the general text.
        const QString state = manager->getRTMPState();
        fbStat->stop();
        wsServer->streamEnded();
        setStatusBarMessage(state.isEmpty() ? tr("the live stream could not start") : state);
        return;
    }
    // The engine connects on its own threads; the window waits for "OK" or
    // a connection error without blocking.
    connecting = true;
    setStatusBarMessage(tr("connecting ..."));
    connectPoll.start();
}

// Runs on each connectPoll tick. Only the state "OK" leads on to goOnAir; with any other state the
// timer goes on until stopLive ends the attempt.
void MainWindow::checkConnecting()
{
    if (!connecting || !manager) {
        connectPoll.stop();
        return;
    }
    if (manager->getRTMPState() == "OK")
        goOnAir();
    // An error text arrives with connectionError.
}

// Completes a connection: polling ends, the statistics timer starts, both Live buttons change and
// the display is kept from sleeping. stopLive undoes these steps.
void MainWindow::goOnAir()
{
    connecting = false;
    connectPoll.stop();
    prevBytes = 0;
    prevFrames = 0;
    airStatTimer.start();
    airButton->setOnAir(true);
    if (preview)
        preview->miniButtons()->setLiveState(true);
    setStatusBarMessage(tr("on air"));
    // The immediate reading stores the engine's counters, so the first timed tick measures only
    // its own 10 s. It comes after "on air" and replaces that text if it already has rates to
    // show.
    updateAirStat();
    // hold is called either way; wasHeld only limits the log line to the moment the hold begins.
    const bool wasHeld = airAssertion->isHeld();
    if (airAssertion->hold() && !wasHeld)
        qDebug() << "AIR PREVENT SLEEP - ON";
}

// The one way out of both connecting and on air, used by the Live button, a stop request, a
// connection error and closing. It stops the timers before the engine's stream, tells the server,
// resets both Live buttons and lets the display sleep again.
void MainWindow::stopLive(const QString& statusText)
{
    fbStat->stop();
    connecting = false;
    connectPoll.stop();
    airStatTimer.stop();
    wsServer->streamEnded();
    airButton->setStop();
    if (manager)
        manager->stopAir();
    if (preview)
        preview->miniButtons()->setLiveState(false);
    // Written after the statistics timer has stopped, so no later tick puts rates over it.
    setStatusBarMessage(statusText);
    if (airAssertion->release())
        qDebug() << "AIR PREVENT SLEEP - OFF";
}

void MainWindow::onStopStream()
{
    // With nothing running the request is ignored, which keeps the present status text.
    if (isLive() || isConnecting())
        stopLive(tr("no stream"));
}

// Takes the stream down before showing the box: a modal box runs its own event loop, and timers
// left running would go on firing behind it. The window is brought back afterwards, even from the
// minimised state.
void MainWindow::onConnectionError(QString err)
{
    qDebug() << "CONNECTION ERROR:" << err;
    const QString title = tr("Connection Error");
    const QString text = GoLive::errorText(err);
    TrayNotificationsHelper::instance()->showMessage(title, text);
    // The engine's state is read as an argument, so before stopLive ends the stream. With the
    // error "timeout" an empty state gives the status "timeout", and a state "refused" gives
    // "refused".
    if (isLive() || isConnecting())
        stopLive(GoLive::errorStatus(err, manager ? manager->getRTMPState() : QString()));
    if (direct)
        direct->moveToStateStart();
    ShellSeam::current().message(this, QMessageBox::Critical, title, text, QMessageBox::Ok);
    showNormal();
    raise();
}

void MainWindow::updateAirStat()
{
    if (!manager)
        return;
    unsigned long long bytes = 0, frames = 0;
    manager->getAirStat(&bytes, &frames);
    const AirStatistics s =
        AirStatistics::tick(bytes, frames, prevBytes, prevFrames, getLiveAudioBitrate().toInt());
    if (s.show) {
        setStatusBarMessage(s.status);
        ui->statusBar->setToolTip(s.toolTip);
    }
    // Stored even when nothing was shown, so the next tick covers 10 s and not 20.
    prevBytes = bytes;
    prevFrames = frames;
}

// Toggles recording. The recording is started by way of the dialog; after an accept this method
// only asks the engine whether it runs, then sets the timer, the buttons and the sleep hold.
void MainWindow::onRecTriggered()
{
    if (isRecording()) {
        stopRecording();
        return;
    }
    if (!manager)
        return;
    manager->notifyAudioExists();
    StartRecordDialog dialog(this);
    if (ShellSeam::current().runDialog(&dialog) != QDialog::Accepted)
        return;
    // An accepted dialog does not prove that a recording runs, so the engine is asked before a
    // button turns red.
    if (!manager->isRecording()) {
        // The recorder's log lines say why.
        setStatusBarMessage(tr("recording failed"));
        ShellSeam::current().message(this, QMessageBox::Critical, tr("Record"),
                                     tr("The recording could not start. The Logs window (Help Center) says why."));
        return;
    }
    recTimer.start();
    recButton->setStyleSheet(AirWidget::onAirStyle());
    if (preview)
        preview->miniButtons()->setRecState(true);
    const bool wasHeld = recAssertion->isHeld();
    if (recAssertion->hold() && !wasHeld)
        qDebug() << "REC PREVENT SLEEP - ON";
}

// Undoes what onRecTriggered set up, so a step added there needs its counterpart here.
void MainWindow::stopRecording()
{
    recTimer.stop();
    recButton->setStyleSheet(QString());
    if (preview)
        preview->miniButtons()->setRecState(false);
    if (manager)
        manager->stopRec();
    if (recAssertion->release())
        qDebug() << "REC PREVENT SLEEP - OFF";
}

// ---- configuration files and last scene --------------------------------------

QString MainWindow::lastScenePath() const
{
    return getSettingsDir() + QDir::separator() + "last_scene.txt";
}

// With automatic saving switched off nothing is written, and a file from an earlier session stays
// as it was.
void MainWindow::saveLastConfig()
{
    if (!getAutoSaveRestore() || !panel)
        return;
    panel->saveStateToFile(lastScenePath());
}

// With the switch off nothing is touched. With a saved file its scenes are loaded and the method
// ends. Without one, as on a first start, the default scene and the welcome text are tried.
void MainWindow::restoreLastConfig()
{
    if (!getAutoSaveRestore() || !panel)
        return;
    if (QFile::exists(lastScenePath())) {
        panel->restoreStateFromFile(lastScenePath());
        return;
    }
    // Built from the program's own folder, so it does not depend on the working directory.
    const QString defaultScene = QCoreApplication::applicationDirPath() + "/../Resources/SCENES/A_scene.png";
    // Added only to a panel without scenes; when the picture does not exist the panel stays empty.
    if (panel->sceneBoxes().isEmpty() && QFile::exists(defaultScene))
        panel->addScene(defaultScene, false);
    showWelcomeElements();
}

void MainWindow::showWelcomeElements()
{
    MainScene* scene = manager ? manager->getMainScene() : nullptr;
    if (!scene)
        return;
    // A theme that comes back without a background colour is taken as unusable, and no text is
    // shown.
    const ScrollingTextTheme theme = ScrollingTextEditor::loadTheme("YellowRed");
    if (theme.backgroundColor.isEmpty())
        return;
    QImage text, background;
    ScrollingTextEditor::drawImage(
        text, background, theme,
        tr("Intro: hover mouse on this screen for insert camera/screen/mediafile/guest.    Main buttons:  *Live* - "
           "for start stream  *Add Scene* - for new scenes  *Add Mic* - for add sound  *Overlays* - for lower "
           "third and scrolling text(like this)"),
        2.0);
    scene->setScrollingText(text, background, 1, 110, theme.marginLeft, theme.marginRight, theme.marginBottom);
}

// Takes the scenes from the panel but background and logo from the stored settings, so the file
// holds the values last stored there.
void MainWindow::onSaveConfigTriggered()
{
    const QString name =
        ShellSeam::current().saveFileName(this, tr("Save File"), getDocumentsDir() + "/ZV_CONFIG.txt", QString());
    // An empty name means that the dialog was cancelled.
    if (name.isEmpty())
        return;
    SettingsManager settings("Settings");
    ConfigDocument doc;
    // Without a panel an empty object is saved, so the file keeps the same members.
    doc.panel = panel ? panel->saveState() : QJsonObject();
    doc.background = settings.getStringValue("Background");
    doc.logo = settings.getStringValue("Logo");
    doc.logoPosition = settings.getStringValue("LogoPosition");
    doc.logoPercent = settings.getValue("LogoPercent", QString(), -1).toInt();
    QFile file(name);
    // Truncating matters when an older file is longer than the new text: its tail would otherwise
    // remain behind the JSON.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(doc.toJson()) < 0) {
        ShellSeam::current().message(this, QMessageBox::Warning, tr("Save File"),
                                     tr("The file could not be written: %1").arg(file.errorString()));
        return;
    }
}

// Reads and checks the whole document before the first change, then applies the scenes to the
// panel and the background and logo to the engine.
void MainWindow::onLoadConfigTriggered()
{
    const QString name = ShellSeam::current().openFileName(this, tr("Open File"), getDocumentsDir(), "*.txt");
    qDebug() << "load config" << name;
    if (name.isEmpty())
        return;
    // A file that cannot be read or holds no configuration leaves the
    // production as it is.
    QFile file(name);
    ConfigDocument doc;
    QString why;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        why = tr("The file could not be read: %1").arg(file.errorString());
    else if (!ConfigDocument::fromJson(file.readAll(), &doc, &why))
        qDebug() << "LOAD CONFIG REFUSED:" << why;
    // The reason doubles as the failure flag: a failed open and a refused document both fill it,
    // and empty means go on.
    if (!why.isEmpty()) {
        ShellSeam::current().message(this, QMessageBox::Warning, tr("Open File"), why);
        return;
    }
    if (panel)
        panel->restoreState(doc.panel);
    if (!manager)
        return;
    manager->setBackground(doc.background);
    // A document with logo "a.png" and no position passes "---" and "hidden" here, so loading it
    // asks the engine to hide the logo.
    manager->refreshLogo(doc.logoToShow(), doc.positionToShow(), doc.logoPercent);
}
