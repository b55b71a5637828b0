// The address a client's per-address bounds (sign-ups, wrong passwords, unfinished requests,
// database connections, uploads) are counted against: its IPv4 address, or for IPv6 the /64 it
// is in, since one subscriber is handed a whole /64 and may take any address of it.
#pragma once

#include <QHostAddress>
#include <QString>

namespace qv::hub {

// "192.0.2.7" for an IPv4 address, also when it comes mapped into IPv6 ("::ffff:192.0.2.7");
// "2001:db8:1:2::/64" for any IPv6 address of that /64.
QString peerKey(const QHostAddress& address);

}  // namespace qv::hub
