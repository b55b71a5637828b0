// Per-address bounds count an IPv6 client by its /64, which one subscriber holds whole.
#include "services/hub/PeerAddress.h"

#include <gtest/gtest.h>

namespace qv::hub {
namespace {

TEST(PeerAddress, AnIPv6ClientIsCountedByItsSlash64AndAnIPv4OneByItsAddress)
{
    struct Case {
        const char* address;
        const char* key;
    };
    // An IPv4-mapped address keys as its IPv4 form. Any other address keeps its first 64 bits,
    // with the rest zeroed and the zone dropped, so the three 2001:db8:1:2 clients share one key.
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:a:b:c:d", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1%1", "fe80::/64"},
    };
    // The key is compared as text, in its shortened form.
    for (const Case& c : cases)
        EXPECT_EQ(peerKey(QHostAddress(QString::fromLatin1(c.address))).toStdString(), c.key) << c.address;
}

}  // namespace
}  // namespace qv::hub
