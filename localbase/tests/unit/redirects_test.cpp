/*
 * Checks which redirect targets a policy admits and what it falls back to. A policy is built from
 * a site URL and a list of entries, some of which end in "*" to admit a prefix. allows() judges a
 * single target, and target_for() hands back an admitted target or else the site URL.
 */
#include "auth/redirects.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RedirectPolicy, AdmitsOnlyListedTargets) {
  const localbase::RedirectPolicy policy(
      "quillomark://auth/callback",
      {"quillomark://auth/callback", "http://localhost:3000/welcome", "https://app.example.com/*",
       "https://bare.example.com*"});
  struct Case {
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"quillomark://auth/callback", true},
      {"quillomark://auth/callback?sb_flow_id=1", true},  // the client may add its own query
      {"quillomark://auth/callbackx", false},
      {"quillomark://auth", false},
      {"http://localhost:3000/welcome", true},
      {"http://localhost:3000/welcome/../admin", false},
      {"https://app.example.com/any/page", true},
      {"https://app.example.com.attacker.net/", false},
      {"https://bare.example.com.attacker.net/", false},  // a prefix must end at a path
      {"https://evil.example/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.allows(c.target), c.allowed) << c.target;
}

TEST(RedirectPolicy, FallsBackToTheSiteUrl) {
  const localbase::RedirectPolicy policy("quillomark://auth/callback", {"http://localhost:3000/welcome"});
  // A missing target and a refused one end the same way, at the site URL and without an error.
  EXPECT_EQ(policy.target_for(std::nullopt), "quillomark://auth/callback");
  EXPECT_EQ(policy.target_for("https://evil.example/"), "quillomark://auth/callback");
  EXPECT_EQ(policy.target_for("http://localhost:3000/welcome"), "http://localhost:3000/welcome");
}

}  // namespace
