#pragma once
#include <QString>

// The browser that opens the service pages: the program named by the
// setting "Browser" of "ServicePages" when set, otherwise the first Chrome
// or Chromium found on PATH.
class BrowserLocator
{
public:
    // Full path of the program, or empty when there is none.
    static QString find();
};
