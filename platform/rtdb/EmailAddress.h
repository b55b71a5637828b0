// One form for an e-mail address however it is written, so that a mailbox is one account, and a
// listed domain bans every spelling of itself. The domain is taken in its ASCII (IDNA) form,
// lower case, without the full stops that may end a fully qualified domain in any script
// ("Bücher.Example." and "xn--bcher-kva.example" are one; so are a fullwidth letter and its plain
// one, and "example.com" and "example.com。"). The local part is taken in one case-folded form
// after composing it ("Ånn", "ånn" and "ANN" with a combining ring are one).
#pragma once

#include <string>
#include <string_view>

namespace qv {

std::string canonicalDomain(std::string_view domain);
// The address with its domain (after the last "@") and its local part in the forms above.
std::string canonicalEmail(std::string_view email);

}  // namespace qv
