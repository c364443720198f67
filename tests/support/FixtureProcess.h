#pragma once
#include <QProcess>

// A process that a test starts as a fixture (a server, a recorder) and that
// must not outlive the test program: the child is killed as soon as the
// thread that started it ends, even when the test program is killed or
// crashes. Start it from the test's main thread (or a thread that lives as
// long as the fixture).
class FixtureProcess : public QProcess
{
public:
    explicit FixtureProcess(QObject* parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    qint64 starter = 0;
};
