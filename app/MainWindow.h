#pragma once
#include "app/ShellParts.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QMutex>
#include <QTimer>
#include <memory>

namespace Ui {
class MainWindow;
}
class AirWidget;
class CLApplication;
class FBStat;
class PortTesterWidget;
class DisplaySleepAssertion;
class LiveStreamWSServer;
class ProSettingsDlg;
class RemoteCtrl;
class QMenu;
class QToolButton;
class TWOnAir;
class Manager;
class MainPanel;
class PreviewRepaint;
class PreviewWindow;
class QAction;
class QLabel;
class QOpenGLContext;
class SparkleAutoUpdater;
class SubtitlesAndScrollingTextEditor;
class ImportManager;

// The program's main window and the owner of its run: fixes the settings
// file, warms up the device layer, starts the engine at the work size and
// wires the shell's windows to it. Closing it stops the engine.
//
// Without a default audio output no engine exists; every step below that
// would reach it checks first.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr, ShellParts parts = ShellParts::system());
    ~MainWindow() override;

    void start_part1();
    void detectVersion();
    void initCallPanel();

    // Makes the preview window and takes the clicks on the application's icon.
    void setApp(CLApplication& app);
    void makePreviewWindow();

    void setVisible(bool visible) override;
    void clean_and_stop();

    // Lets the scene windows reach the shell's seam, tray and grid window.
    static void connectSceneWindows();

    // What a click on the application's icon does to the main window.
    enum class DockClick { Restore, Raise, Show };
    static DockClick dockClickAction(bool visible, bool minimised);

    Manager* engine() const { return manager; }
    PreviewWindow* previewWindow() const { return preview; }
    MainPanel* mainPanel() const { return panel; }
    PreviewRepaint* previewRepaint() const;
    QAction* quitAction() const { return quit; }
    QLabel* statusLabel() const { return status; }
    SparkleAutoUpdater* updater() const { return autoUpdater.get(); }
    FBStat* liveStat() const { return fbStat.get(); }
    PortTesterWidget* networkTest() const { return portTester.get(); }
    // The overlays window; none without an engine.
    SubtitlesAndScrollingTextEditor* overlaysWindow() const { return overlays.get(); }

    // Go-live and record controls.
    AirWidget* liveButton() const { return airButton; }
    QToolButton* recordButton() const { return recButton; }
    LiveStreamWSServer* streamServer() const { return wsServer.get(); }
    TWOnAir* directWindow() const { return direct.get(); }
    ProSettingsDlg* proSettingsDialog() const { return proSettings.get(); }
    // On air: the publish confirmed and the statistics running.
    bool isLive() const { return airStatTimer.isActive(); }
    // Connecting: the engine took the start, the server has not confirmed yet.
    bool isConnecting() const { return connecting; }
    bool isRecording() const { return recTimer.isActive(); }
    QString lastScenePath() const;

public slots:
    void onNeedShowPreviewWindow();
    void checkUpdates();
    void onInfoLog();
    void onDockClicked();
    void updateRecStat() {}

    void onAirTriggered();
    void onStartStream(QJsonObject settings);
    void onStopStream();
    void onConnectionError(QString err);
    void updateAirStat();
    void onRecTriggered();
    void setStatusBarMessage(QString text);

    void onActionSettingsTriggered();
    void onSaveConfigTriggered();
    void onLoadConfigTriggered();
    void onProSettingsTriggered();
    void onRemoteCtrlTriggered();
    void onDirectStreamingTriggered();
    void onConfigFolderTriggered();
    void onNDIOutputTriggered();
    void onAddScene();
    void onAudioCaptureSelect();
    void onAdvancedUI();
    void bringAll();
    void onLogoSettingsTriggered();
    void onImportDlgTriggered();
    void onSCUrlTriggered();
    void onLTUrlTriggered();
    void onFBUrlTriggered();
    void onOpenHelpCenter();
    void onQuickIntro();
    void onPortTesterTriggered();
    void onFakeStatShortcut();

    void saveLastConfig();
    void restoreLastConfig();
    void showWelcomeElements();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildToolBar();
    void makeOverlaysWindow();
    void buildMenus();
    void makeLiveParts();
    void checkConnecting();
    void goOnAir();
    void stopLive(const QString& statusText);
    void stopRecording();
    void openMakerPage(const QString& siteKey, const QString& path);

    void warmUpDevices();
    void restoreEngineSettings();
    void startRealTimeEngine(QOpenGLContext* share);
    void stopEngine();

    const ShellParts parts;
    Ui::MainWindow* ui;
    bool firstShow = true;
    QMutex statusLock;
    QLabel* status = nullptr;
    Manager* manager = nullptr;
    bool engineStopped = false;
    MainPanel* panel = nullptr;
    PreviewWindow* preview = nullptr;
    QAction* quit = nullptr;
    std::unique_ptr<SparkleAutoUpdater> autoUpdater;
    std::unique_ptr<FBStat> fbStat;
    std::unique_ptr<PortTesterWidget> portTester;
    std::unique_ptr<SubtitlesAndScrollingTextEditor> overlays;
    std::unique_ptr<ImportManager> importer;

    std::unique_ptr<LiveStreamWSServer> wsServer;
    std::unique_ptr<ProSettingsDlg> proSettings;
    std::unique_ptr<RemoteCtrl> remoteCtrl; // made at its first use
    std::unique_ptr<TWOnAir> direct;
    std::unique_ptr<DisplaySleepAssertion> airAssertion;
    std::unique_ptr<DisplaySleepAssertion> recAssertion;
    AirWidget* airButton = nullptr;
    QToolButton* recButton = nullptr;
    QTimer airStatTimer;
    QTimer recTimer;
    QTimer connectPoll;
    bool connecting = false;
    quint64 prevBytes = 0;
    quint64 prevFrames = 0;
};
