/*
 * Checks that links_in keeps, in their order and spelling, just the arguments whose scheme is
 * configured.
 */
#include "plugins/deep_link/deep_link_plugin.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib {
namespace {

TEST(DeepLinkTest, PicksTheLinksOfTheConfiguredSchemes) {
  const std::vector<std::string> schemes{"quillomark"};
  // The scheme has to match up to the colon: quillomark-app shares only a prefix and is dropped.
  // Case is ignored, as QuilloMark shows, and quillomark: counts although nothing follows the
  // colon.
  const std::vector<std::string> arguments{"--flag",
                                           "quillomark://auth/callback#access_token=a&type=magiclink",
                                           "QuilloMark://Upper",
                                           "https://example.com",
                                           "quillomark-app://localhost/index.html",
                                           "/path/with:colon",
                                           "quillomark:"};
  EXPECT_EQ(DeepLinkPlugin::links_in(arguments, schemes),
            (std::vector<std::string>{"quillomark://auth/callback#access_token=a&type=magiclink", "QuilloMark://Upper",
                                      "quillomark:"}));
  EXPECT_TRUE(DeepLinkPlugin::links_in({"quillomark://x"}, {}).empty());
}

}  // namespace
}  // namespace rookwise_lib
