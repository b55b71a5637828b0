// The one rule a new password meets wherever it is chosen, the program's sign-up form and the
// service's reset page alike, so that a password set in either signs in from the program: spaces
// and tabs around it are dropped (the program's sign-in drops them too), and what is left has at
// least 8 characters, among them a digit, an uppercase and a lowercase letter, and nothing but
// ASCII letters, digits and punctuation.
#pragma once

#include <QString>

namespace qv {

inline constexpr int kPasswordMinimumCharacters = 8;

// `typed` without the spaces and tabs around it: the password it stands for.
QString passwordAsTyped(const QString& typed);
// The password `typed` stands for meets the rule.
bool meetsPasswordRule(const QString& typed);

}  // namespace qv
