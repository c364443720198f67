#include "app/StartUp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <malloc.h>
#include <xcb/xcb.h>

static void initResourcesOnce()
{
    Q_INIT_RESOURCE(shell);
}

void initShellResources()
{
    static bool done = false;
    if (!done) {
        initResourcesOnce();
        done = true;
    }
}

QString displayProblem()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return QString(); // the operator chose another platform; Qt speaks for it
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return "Zentrovia needs an X display: this Wayland session has no XWayland (DISPLAY is not set).";
        return "Zentrovia needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.";
    }
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(c) != 0;
    xcb_disconnect(c);
    if (failed)
        return QString("Zentrovia cannot open the X display \"%1\".").arg(QString::fromLocal8Bit(display));
    return QString();
}

int rasterizerThreads(int cores)
{
    // The 1080p programme with three movies and overlays, live: 6 threads
    // deliver as many pictures as 8 (15 cores), 4 a few less, 2 far fewer.
    constexpr int kEnough = 6;
    return std::max(1, std::min(kEnough, cores / 2));
}

void prepareProcess()
{
    // Software GL starts a rasterizer thread per core for every context
    // unless told otherwise.
    if (qEnvironmentVariableIsEmpty("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", QByteArray::number(rasterizerThreads(QThread::idealThreadCount())));
    // Pictures and decoder frames (1-8 MB each) come from the kernel and go
    // back to it when freed. Left to itself glibc raises this threshold at
    // the first such free, and later ones scatter over its arenas, which
    // keep what they once held (whole engine, live and recording: 25 MB
    // less resident, a third of the free memory kept).
    if (!qEnvironmentVariableIsSet("MALLOC_MMAP_THRESHOLD_")
        && !qgetenv("GLIBC_TUNABLES").contains("mmap_threshold"))
        mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    // One arena per thread that ever allocated (55 in the whole engine), each
    // keeping what it once held. The cap only counts when set before other
    // threads start: the whole engine then kept half the free memory (7 MB
    // less), with no CPU cost to be seen.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX") && !qgetenv("GLIBC_TUNABLES").contains("arena_max"))
        mallopt(M_ARENA_MAX, kMallocArenas);
    // Qt reads both when the application object is made.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
}

void setApplicationNames()
{
    QCoreApplication::setOrganizationName("Tarnelo Team");
    QCoreApplication::setOrganizationDomain("tarnelo.com");
    QCoreApplication::setApplicationName("Zentrovia for Facebook");
    initShellResources();
    QApplication::setWindowIcon(QIcon(":APP_ICON"));
}

QString applicationStyleSheet()
{
    struct Rule
    {
        const char* selector;
        const char* declarations;
    };
    static const Rule rules[] = {
        {"MainWindow", "background-color: #1A192E;background-image: url(:PATTERN);"},
        {"QDialog", "background-color: #1A192E;background-image: url(:PATTERN);border:4px solid lightgray;"},
        {"QTextEdit", "background-color: #1A192E;background-image: url(:PATTERN); border:4px lightgray;"},
        {"QSplitter::handle", "background: red;"},
        {"#AudioPanel", "background-color: transparent;"},
        {"QStatusBar", "background-color:transparent; color:white; font-weight: bold;"},
        {"QLabel", "color: white;"},
        {"QCheckBox", "color: white;"},
        {"QToolBar", "border:none;margin-top:5px;"},
        {"#LiveStatus", "color: white; font-size:14px;font-weight:bold;width:100px;"},
        {"#LiveLink", "color:red;font-size:14px;"},
        {"QLCDNumber", "color:white;"},
        {"SceneBox", "border:2px solid #1f1f1f;border-radius: 3px;"},
        {"SceneBox:hover", "border:2px solid gray;border-radius: 3px;"},
        {"SceneConfigWindow", "background-color: #1A192E;background-image: url(:PATTERN);"},
        {"SceneConfigWindow > QCheckBox", "color:white;"},
        {"FiltersDialog", "background-color: #1A192E;background-image: url(:PATTERN);"},
        {"SubtitlesAndScrollingTextEditor", "background-color: #1A192E;"},
        {"SubtitlesEditor", "border:1px solid #fff;border-radius:5px; background-image: url(:PATTERN);"},
        {"ScrollingTextEditor", "border:1px solid #fff;border-radius:5px;background-image: url(:PATTERN);"},
        {"FBOverlayEditor", "border:1px solid #fff;border-radius:5px;background-image: url(:PATTERN);"},
        {"ChromaSettings", "background-image: url(:PATTERN);"},
        {"ChromaSettings > QGroupBox", "color:white;"},
        {"RemoteCtrl", "background-image: url(:PATTERN);"},
        {"AdvancedMainScene", "background-image: url(:PATTERN);"},
        {"SlidesSetup", "background-image: url(:PATTERN);"},
        {"WCapture", "background-image: url(:PATTERN);"},
        {"MOContainer", "background-image: url(:PATTERN);"},
        {"#ScenesScrollAreaWidgetContents", "background-color:#2A2A2A;"},
        {"MainPanel > QLabel", "font-size:11px;"},
        {"SlotButtonsFrame", "border:2px dashed gray;border-radius:5px;"},
        {"#SceneBoxTitle", "color: white;font-weight:normal;background-color:transparent;border:none;"},
        {"#SceneBoxTitle > QPushButton", "border:none;"},
        {"#LayerToolBar > QPushButton", "border:none;"},
        {"#SceneToolBar > QPushButton", "border:none;"},
        {"#LayerToolBar", "background-color: rgba(0,0,0, 200);"},
        {"QToolButton", "width:130px; height:30px;color:white;border:1px solid #3D3D3D;border-radius:3px;margin-right:2px;"},
        {"QToolButton:hover", "background-color:#1A1932;border:1px solid #fff;"},
        {"QSlider::add-page:vertical", "border-width:2px; background: green;"},
        {"QSlider::sub-page:vertical", "border-width:2px; background: red;"},
        {"CallWidget", "border:2px solid #1A192E; background: #222223;border-radius:5px; "},
        {"MOWidget", "border:1px solid #fff;border-radius:5px; background: #1A192E;"},
        {"QPushButton:checked", "margin:6px;background-color:#FC444B;color:white;border:1px solid lightgray;border-radius:2px;"},
    };
    QString sheet;
    for (const Rule& r : rules)
        sheet += QString("%1 {%2}\n").arg(r.selector, r.declarations);
    return sheet;
}

void setStyle()
{
    initShellResources();
    qApp->setStyleSheet(applicationStyleSheet());
}

QKeySequence quitShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Q);
}
