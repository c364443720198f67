#pragma once
#include <QString>

// Keeps the display awake while something runs (the screen saver's Inhibit
// on the session bus). Held at most once: a second hold keeps the first.
class DisplaySleepAssertion
{
public:
    explicit DisplaySleepAssertion(QString name);
    ~DisplaySleepAssertion();
    DisplaySleepAssertion(const DisplaySleepAssertion&) = delete;
    DisplaySleepAssertion& operator=(const DisplaySleepAssertion&) = delete;

    // True when the assertion is held after the call (newly or already).
    bool hold();
    // True when a held assertion was released by this call.
    bool release();
    bool isHeld() const { return cookie != 0; }

private:
    QString name;
    quint32 cookie = 0;
};
