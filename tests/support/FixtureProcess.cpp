#include "tests/support/FixtureProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

FixtureProcess::FixtureProcess(QObject* parent) : QProcess(parent), starter(::getpid()) {}

// Runs in the child between fork and exec: only async-signal-safe calls.
void FixtureProcess::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The test program may have died before the line above took effect.
    if (::getppid() != pid_t(starter))
        ::_exit(127);
}
