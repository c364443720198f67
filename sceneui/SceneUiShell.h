#pragma once
#include <QString>
#include <functional>

class QDialog;
class QWidget;

// The scene windows' way to the shell: modal dialogs, file dialogs, passing
// notices and the grid window all belong to the application shell, which
// sits above this layer and installs these calls (forwarding to its seam).
// Until it does, dialogs count as cancelled and nothing blocks.
class SceneUiShell
{
public:
    struct Calls
    {
        std::function<int(QDialog*)> runDialog;
        std::function<QString(QWidget*, const QString& caption, const QString& dir, const QString& filter)>
            openFileName;
        std::function<void(const QString& title, const QString& text)> notify;
        std::function<bool(const QString& url)> openUrl;
        // The grid window: made with the call that ends grid mode when it
        // closes; `host` makes the given widget its filling child.
        std::function<QWidget*(std::function<void()> onClose)> makeGridWindow;
        std::function<void(QWidget* window, QWidget* child)> host;
        // The theme and template import; true when a package was imported.
        std::function<bool()> importPackage;
    };

    static void install(const Calls& calls);
    // The scene windows' compiled-in pictures.
    static void initResources();
    static const Calls& calls();

    static int runDialog(QDialog* dialog);
    static QString openFileName(QWidget* parent, const QString& caption, const QString& dir,
                                const QString& filter);
    static void notify(const QString& title, const QString& text);
    static bool openUrl(const QString& url);
    static bool importPackage();
};
