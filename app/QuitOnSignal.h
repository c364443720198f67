#pragma once
#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end the program the way the Quit command does
// (every window closes, so the scenes are saved and the engine stops)
// instead of killing it mid-frame. One per process.
class QuitOnSignal : public QObject
{
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;

    // What the Quit command does: closes every window, then ends the event loop.
    static void quitProgram();

private:
    void onSignal();

    QSocketNotifier* notifier = nullptr;
};
