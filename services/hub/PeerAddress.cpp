/*
 * Reduces a client address to the key that its per-address limits count against.
 */
#include "services/hub/PeerAddress.h"

namespace qv::hub {

QString peerKey(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped)
        return QHostAddress(ipv4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // Zeroing bytes 8 to 15 keeps the 64-bit network prefix, so every address of one /64 gives the
    // same key.
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + "/64";
}

}  // namespace qv::hub
