/*
 * Pins down the text format in which a source's name carries its identity, and the functions that
 * build and take apart such names. Devices join a friendly name and an id with "#msp#"; screens
 * use a prefix, a number and cursor suffixes. Each test is a table, where rows built by the maker
 * functions check that both directions agree and literal rows cover names that lack a part.
 */
#include "sources/SourceNames.h"

#include <gtest/gtest.h>

// Without a separator the whole string is the friendly name and the id is empty; a separator at
// either end leaves that side empty.
TEST(SourceNames, DeviceStrings)
{
    struct Case {
        QString name;
        QString friendly;
        QString uniqueId;
    } cases[] = {
        {captureDeviceName("HD Pro Webcam C920", "/dev/v4l/by-id/usb-046d_HD_Pro_Webcam_C920-video-index0"),
         "HD Pro Webcam C920", "/dev/v4l/by-id/usb-046d_HD_Pro_Webcam_C920-video-index0"},
        {captureDeviceName("Built-in Audio Analog Stereo", "alsa_input.pci-0000_00_1f.3.analog-stereo"),
         "Built-in Audio Analog Stereo", "alsa_input.pci-0000_00_1f.3.analog-stereo"},
        {"No separator", "No separator", ""},
        {"", "", ""},
        {"#msp#only-id", "", "only-id"},
        {"Name#msp#", "Name", ""},
        {deckLinkDeviceName(2, "DeckLink Mini Recorder"), "BlackMagic #2: DeckLink Mini Recorder", "UNDEFINED"},
        {ndiDeviceName("STUDIO (Cam 1)", "192.168.1.20:5961"), "STUDIO (Cam 1)", "NDI_SOURCE:192.168.1.20:5961"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(friendlyDeviceName(c.name), c.friendly) << c.name.toStdString();
        EXPECT_EQ(deviceUniqueId(c.name), c.uniqueId) << c.name.toStdString();
    }
    // Fixes the joined text itself; a row that is built and taken apart again would pass with
    // another separator too.
    EXPECT_EQ(captureDeviceName("Cam", "id-1"), "Cam#msp#id-1");
}

// A name counts when it starts with "blackmagic" in any case, unless "web presenter" follows. "My
// Blackmagic card" fails because the word is not at the start.
TEST(SourceNames, DeckLinkDetection)
{
    struct Case {
        const char* name;
        bool deckLink;
    } cases[] = {
        {"BlackMagic #1: DeckLink Mini Recorder#msp#UNDEFINED", true},
        {"Blackmagic Design", true},
        {"blackmagic intensity shuttle", true},
        {"BLACKMAGIC", true},
        {"Blackmagic Web Presenter#msp#usb-1", false},
        {"BLACKMAGIC WEB PRESENTER HD", false},
        {"blackmagic web presenter", false},
        {"My Blackmagic card", false},
        {"HD Pro Webcam C920#msp#usb-2", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isBMDDeckLinkName(c.name), c.deckLink) << c.name;
    EXPECT_EQ(deckLinkDeviceName(1, "DeckLink Duo (1)"), "BlackMagic #1: DeckLink Duo (1)#msp#UNDEFINED");
    // The builder's own prefix makes this match; "Intensity Pro" alone has no such word.
    EXPECT_TRUE(isBMDDeckLinkName(deckLinkDeviceName(3, "Intensity Pro")));
}

// The mark is "#msp#NDI_SOURCE:" with both the separator and the colon: if either is missing, the
// name is not NDI and its address is empty. With nothing after the colon it is still NDI.
TEST(SourceNames, NDINames)
{
    struct Case {
        QString name;
        bool ndi;
        QString address;
    } cases[] = {
        {ndiDeviceName("STUDIO (Cam 1)", "192.168.1.20:5961"), true, "192.168.1.20:5961"},
        {"STUDIO (Cam 1)#msp#NDI_SOURCE:", true, ""},
        {"HD Pro Webcam C920#msp#NDI_SOURCE", false, ""},
        {"HD Pro Webcam C920#msp#/dev/video0", false, ""},
        {"NDI_SOURCE:10.0.0.1:5960", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isNDIDeviceName(c.name), c.ndi) << c.name.toStdString();
        EXPECT_EQ(ndiAddress(c.name), c.address) << c.name.toStdString();
        EXPECT_FALSE(isBMDDeckLinkName(c.name));
    }
    EXPECT_EQ(ndiDeviceName("HOST (Out)", "10.0.0.2:5961"), "HOST (Out)#msp#NDI_SOURCE:10.0.0.2:5961");
}

// The system cursor counts only along with NEEDCURSOR, so SCREEN_0_SYSTEMCURSOR gives None. The
// number is unsigned: 4294967295 must not come out as -1.
TEST(SourceNames, ScreenNames)
{
    struct Case {
        QString name;
        QString expected;
        bool area;
        ScreenCursor cursor;
    } cases[] = {
        // plain click on the screen button
        {screenAreaSourceName(0, true, false), "SCREENAREA_0_NEEDCURSOR", true, ScreenCursor::Program},
        // "Capture Zone": always both suffixes
        {screenAreaSourceName(1000 % 1000, true, true), "SCREENAREA_0_NEEDCURSOR_SYSTEMCURSOR", true,
         ScreenCursor::System},
        // "Screen" with the boxes as ticked
        {screenSourceName(0, false, false), "SCREEN_0", false, ScreenCursor::None},
        {screenSourceName(0, true, false), "SCREEN_0_NEEDCURSOR", false, ScreenCursor::Program},
        {screenSourceName(0, true, true), "SCREEN_0_NEEDCURSOR_SYSTEMCURSOR", false, ScreenCursor::System},
        {screenSourceName(0, false, true), "SCREEN_0_SYSTEMCURSOR", false, ScreenCursor::None},
        // one window
        {screenSourceName(4194311, true, false), "SCREEN_4194311_NEEDCURSOR", false, ScreenCursor::Program},
        {screenSourceName(4294967295u, false, false), "SCREEN_4294967295", false, ScreenCursor::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, c.expected);
        EXPECT_EQ(isScreenAreaName(c.name), c.area) << c.expected.toStdString();
        EXPECT_EQ(screenCursorOf(c.name), c.cursor) << c.expected.toStdString();
    }
}
