// One form for an e-mail address however its domain is written, so that an address is one
// account, and a listed domain bans every spelling of itself: lower case, without the dots that
// may end a fully qualified domain, the domain in its ASCII (IDNA) form ("Bücher.Example." and
// "xn--bcher-kva.example" are one; so are a fullwidth letter and its plain one).
#pragma once

#include <string>
#include <string_view>

namespace qv {

std::string canonicalDomain(std::string_view domain);
// The address with its domain (after the last "@") in the form above; the local part in lower case.
std::string canonicalEmail(std::string_view email);

}  // namespace qv
