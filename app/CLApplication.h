#pragma once
#include <QApplication>

// The application object: the standard one, plus a signal for a click on the
// application's icon (the tray icon on Linux) and an event dispatch that
// never lets an exception out of the event loop.
class CLApplication : public QApplication
{
    Q_OBJECT
public:
    CLApplication(int& argc, char** argv);
    ~CLApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Emits sigDockClicked on the first application object, when there is one.
    static void dockClicked();
    void emitDockClicked();

    // The first application object made; later ones do not replace it, and
    // it is cleared when that object goes.
    static CLApplication* myApp;

signals:
    void sigDockClicked();
};
