#pragma once
#include "app/ShellParts.h"

#include <QMainWindow>
#include <QMutex>
#include <memory>

namespace Ui {
class MainWindow;
}
class CLApplication;
class FBStat;
class Manager;
class MainPanel;
class PreviewRepaint;
class PreviewWindow;
class QAction;
class QLabel;
class QOpenGLContext;
class SparkleAutoUpdater;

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

public slots:
    void onNeedShowPreviewWindow();
    void checkUpdates();
    void onInfoLog();
    void onDockClicked();
    void updateRecStat() {}

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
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
};
