#pragma once

// An update check that runs in the background and tells the operator itself.
class AutoUpdater
{
public:
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesStrong() = 0;

protected:
    ~AutoUpdater() = default;
};
