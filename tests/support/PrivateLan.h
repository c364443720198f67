#pragma once
#include <QByteArray>
#include <QString>

// A test program that must be reached on a network address other than
// loopback runs its tests again in a private network namespace (a user
// namespace too, so no root is needed) that holds a veth pair with one
// made-up LAN address. Nothing there reaches the real network.
namespace PrivateLan {
// The address of the private LAN's host side.
QString address();
// True in the re-run inside the namespace.
bool inside();
// Runs this program again inside a new namespace with `gtestFilter`; the
// exit code (124 when it did not end in time), or -1 with the reason in
// `why` when the namespace cannot be made. What the run printed goes to
// `output`.
int runSelf(const QString& gtestFilter, QByteArray* output, QString* why);
// Inside: brings loopback and the veth pair up with address(), once.
bool setUp(QString* why);
// Inside, after setUp: "10.77.0.<n>" (n from 2 to 254) added to the host
// side once, for test clients that must come from an address of their own;
// empty, with the reason in `why`, when it cannot be added.
QString otherAddress(int n, QString* why);
}
