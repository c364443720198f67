#pragma once
#include <QString>

// What a press of the Live button does and what the window says after a
// connection error, decided from values so that tests need no window.
class GoLive
{
public:
    enum class Press {
        Stop,          // live or connecting: the press stops it
        Nothing,       // no engine, or the chooser was closed without a choice
        Choose,        // ask the service chooser (or take its stored default)
        DirectWindow,  // the Direct Streaming window takes the address itself
        ServiceNotSet, // the chosen service has no page address
        NoBrowser,     // no Chrome to open the page in
        OpenPage,      // start the bridge and open the service page
    };

    // Before the chooser: stop a running stream, or go on to the choice.
    static Press beforeChoice(bool liveOrConnecting, bool hasEngine);
    // After the chooser: `chosen` false when it was closed without a choice;
    // `configured` whether the mode's page is set; `browser` empty when none.
    static Press afterChoice(bool chosen, int mode, bool configured, const QString& browser);

    // The tray and box text of a connection error.
    static QString errorText(const QString& err);
    // The status bar's text after a connection error stopped the stream: the
    // live session's own state when it has one, else the error.
    static QString errorStatus(const QString& err, const QString& sessionState);
};
