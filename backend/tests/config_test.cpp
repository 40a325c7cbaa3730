/*
 * Checks how build_config turns environment variables into a Config: the defaults, the values
 * taken over, and the port texts it refuses with ConfigError. The variables come from a map
 * through a lookup function, so the tests neither read nor change the real environment.
 */
#include "app/config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace taskling {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// Keeps an absent variable (nullopt) apart from one that is set but empty. The difference matters
// for WEBSOCKET_PORT: absent gives 8765, empty is an error.
Config config_from(const Variables& variables) {
  return build_config([&](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
}

TEST(ConfigTest, DefaultsWithoutAnyVariable) {
  const Config config = config_from({});
  EXPECT_EQ(config.host, "127.0.0.1");
  EXPECT_EQ(config.port, 8765);
  EXPECT_FALSE(config.railway_proxy_url);
  EXPECT_FALSE(config.chrome_profile);
  EXPECT_FALSE(config.supabase_jwt_secret);
  EXPECT_FALSE(config.has_llm_access());
}

TEST(ConfigTest, ReadsEveryVariable) {
  const Config config = config_from({{"RAILWAY_PROXY_URL", "https://proxy.example"},
                                     {"HOST", "0.0.0.0"},
                                     {"WEBSOCKET_PORT", "9000"},
                                     {"CHROME_PROFILE", "Profile 1"},
                                     {"SUPABASE_JWT_SECRET", "s3cret"}});
  EXPECT_EQ(config.railway_proxy_url, "https://proxy.example");
  EXPECT_EQ(config.host, "0.0.0.0");
  EXPECT_EQ(config.port, 9000);
  EXPECT_EQ(config.chrome_profile, "Profile 1");
  EXPECT_EQ(config.supabase_jwt_secret, "s3cret");
  EXPECT_TRUE(config.has_llm_access());
}

TEST(ConfigTest, EmptyProxyUrlMeansNoModelAccess) {
  EXPECT_FALSE(config_from({{"RAILWAY_PROXY_URL", ""}}).has_llm_access());
}

TEST(ConfigTest, PortText) {
  // An empty optional means that ConfigError is expected. Blanks around the number and one sign
  // are accepted; blanks inside it are not. Only the text is judged, not the TCP range, so 70000
  // and -1 pass through, while the twenty-digit number fails because it exceeds 64 bits.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"8765", 8765},       {" 9000 ", 9000},  {"\t42\n", 42},    {"+80", 80},  {"-1", -1},
      {"70000", 70000},     {"abc", {}},       {"", {}},          {"  ", {}},   {"80a", {}},
      {"8 0", {}},          {"0x50", {}},      {"+-1", {}},       {"--1", {}},  {"+", {}},
      {"1e3", {}},          {"99999999999999999999", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("WEBSOCKET_PORT='" + text + "'");
    if (expected) {
      EXPECT_EQ(config_from({{"WEBSOCKET_PORT", text}}).port, *expected);
    } else {
      EXPECT_THROW((void)config_from({{"WEBSOCKET_PORT", text}}), ConfigError);
    }
  }
}

TEST(ConfigTest, PortErrorNamesTheVariableAndTheText) {
  try {
    (void)config_from({{"WEBSOCKET_PORT", "abc"}});
    FAIL() << "no error";
  } catch (const ConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("WEBSOCKET_PORT"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("'abc'"), std::string::npos);
  }
}

}  // namespace
}  // namespace taskling
