/*
 * Checks which link address is shown beside a link, given its href, whether it has a name, and the
 * page it stands on. A named link shows its address only if it leaves the page's origin; an
 * unnamed one shows it anyway, shortened to a path on the same origin. Script links, empty ones
 * and a bare "#" show nothing.
 */
#include "dom/link_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::browser_agent::dom {
namespace {

// The explicit port makes it part of the origin under test: the same host without it, or with
// 84430, is another site even though the text begins alike.
constexpr const char* page = "https://shop.example:8443/catalogue/list?page=2";

struct LinkCase {
  std::string label;
  std::string href;
  bool named;
  // nullopt means that no address is shown.
  std::optional<std::string> shown;
};

class LinkTargets : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkTargets, ShownOnlyWhereTheNameDoesNotTellWhereTheLinkGoes) {
  const auto& c = GetParam();
  EXPECT_EQ(shown_link_target(c.href, c.named, page), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    LinkTarget, LinkTargets,
    ::testing::Values(
        LinkCase{"named_relative", "/item/7", true, std::nullopt},
        LinkCase{"named_same_origin_absolute", "HTTPS://Shop.Example:8443/item/7", true, std::nullopt},
        LinkCase{"unnamed_same_origin_absolute_as_path", "https://shop.example:8443/item/7?x=1#top", false,
                 "/item/7?x=1#top"},
        LinkCase{"unnamed_origin_alone_is_the_root", "https://shop.example:8443", false, "/"},
        LinkCase{"unnamed_relative_kept", "../basket", false, "../basket"},
        LinkCase{"other_port_is_another_site", "https://shop.example/item/7", true, "https://shop.example/item/7"},
        LinkCase{"other_scheme_is_another_site", "http://shop.example:8443/item/7", true,
                 "http://shop.example:8443/item/7"},
        LinkCase{"host_that_only_starts_alike", "https://shop.example:84430/x", true, "https://shop.example:84430/x"},
        LinkCase{"scheme_relative_other_host", "//cdn.example/file.pdf", true, "//cdn.example/file.pdf"},
        LinkCase{"scheme_relative_same_host", "//shop.example:8443/item/7", true, std::nullopt},
        LinkCase{"mail_address", "mailto:help@shop.example", true, "mailto:help@shop.example"},
        LinkCase{"phone_number", "tel:+4930123", true, "tel:+4930123"},
        LinkCase{"script_never", "javascript:void(0)", false, std::nullopt},
        LinkCase{"script_in_capitals_never", "JavaScript:go()", false, std::nullopt},
        LinkCase{"empty_says_nothing", "", false, std::nullopt},
        LinkCase{"bare_fragment_says_nothing", "#", false, std::nullopt},
        LinkCase{"colon_in_path_is_not_a_scheme", "/search:all", false, "/search:all"}),
    [](const auto& info) { return info.param.label; });

TEST(LinkTarget, FrameAddressesLoseOnlyTheirOwnOrigin) {
  EXPECT_EQ(without_own_origin("https://shop.example:8443/frame.html?a=1", page), "/frame.html?a=1");
  EXPECT_EQ(without_own_origin("https://pay.example/frame.html", page), "https://pay.example/frame.html");
  EXPECT_EQ(without_own_origin("about:blank", page), "about:blank");
  // A page such as about:blank has no host to compare with, and a relative address passes through
  // unchanged.
  EXPECT_EQ(without_own_origin("/already/relative", "about:blank"), "/already/relative");
}

}  // namespace
}  // namespace qm::browser_agent::dom
