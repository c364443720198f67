#pragma once
#include <QString>
#include <QStringList>

namespace zvrtc {

// Where the call client looks for its ICE servers, from the "Calls" settings
// group:
//   "IceServers"        URIs separated by blanks or commas: "stun:host[:port]",
//                       "turn:user:password@host[:port]", "turns:..."; when the
//                       key is absent the two public STUN servers below are
//                       used, when it is present and empty none
//   "IceLocalAddresses" addresses added to the ICE agent by hand (libnice
//                       leaves out the loopback interface)
//   "IceTcp"            false turns ICE over TCP off (on when absent)
struct CallIceConfig
{
    // webrtcbin's form "stun://host:port", or empty. webrtcbin takes one
    // STUN server: the first usable one.
    QString stunServer;
    // webrtcbin's form "turn://user:password@host:port" (or turns://).
    QStringList turnServers;
    // Entries not used, as log texts without credentials.
    QStringList skipped;
    QStringList localAddresses;
    bool iceTcp = true;

    static QStringList defaultServers();
    static CallIceConfig fromSettings();
    static CallIceConfig parse(const QStringList& servers, const QStringList& localAddresses, bool iceTcp);
    // The part of a server URI that may be logged (credentials dropped).
    static QString loggable(const QString& uri);
};

}
