/*
 * Runs a table of addresses through looks_like_email and compares each answer with the expected
 * one. Each failure prints its address and the loop goes on, so one run shows all the rows that
 * broke.
 */
#include <gtest/gtest.h>

#include "auth/users.hpp"

namespace {

using localbase::looks_like_email;

// The address forms sign-up, invitations and e-mail changes take, as the hosted service takes
// them; what it refuses answers "Unable to validate email address: invalid format".
TEST(EmailForm, AcceptsWhatTheHostedServiceAcceptsAndNothingElse) {
  // Several rows sit on either side of a limit: a domain label of 63 characters passes and one of
  // 64 fails, and a hyphen is fine inside a label but not at its start or end. The row of 250
  // letters makes an address of 256 characters. A domain without a dot, as in user@localhost, is
  // accepted.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ada@example.com", true},
      {"first.last+tag@sub.example.co.uk", true},
      {"o'brien@example.com", true},
      {"!#$%&'*+/=?^_`{|}~-@example.com", true},
      {"user@localhost", true},
      {"user@a-b.example", true},
      {"user@" + std::string(63, 'a') + ".com", true},
      {"<b>ada</b>@example.com", false},
      {"ada@example.com<script>", false},
      {"\"quoted\"@example.com", false},
      {"ada lovelace@example.com", false},
      {"ada@exa mple.com", false},
      {"zoë@example.com", false},
      {"ada@", false},
      {"@example.com", false},
      {"ada", false},
      {"ada@@example.com", false},
      {"ada@b@example.com", false},
      {"ada@example.", false},
      {"ada@.example.com", false},
      {"ada@example..com", false},
      {"ada@-example.com", false},
      {"ada@example-.com", false},
      {"ada@exa_mple.com", false},
      {"user@" + std::string(64, 'a') + ".com", false},
      {std::string(250, 'a') + "@b.com", false},
      {"", false},
  };
  for (const auto& [address, accepted] : cases) {
    EXPECT_EQ(looks_like_email(address), accepted) << address;
  }
}

}  // namespace
