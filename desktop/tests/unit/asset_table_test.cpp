/*
 * Follows a request from its raw path to the bytes served. asset_key turns the path into a table
 * key or rejects it, content_type_for picks a type from the extension, and two sources answer
 * find: a compressed table built into the program and a folder on disk. Both give an empty result
 * for something they do not have, while a broken table entry or a missing root folder throws.
 */
#include "assets/directory_assets.hpp"
#include "assets/embedded_assets.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib {
// Generated at build time from tests/unit/asset_fixture by the same packer as the product's table.
std::span<const EmbeddedAssetEntry> fixture_assets();

namespace {

using testing::TempFolder;
using testing::write_file;

TEST(AssetKeyTest, NormalisesRequestPaths) {
  struct Case {
    const char* request;
    std::optional<std::string> key;
  };
  // Percent signs are decoded before the path is judged: "/%2e%2e/secret" becomes "/../secret" and
  // is rejected like the plain form. Dot segments are rejected, not resolved, so
  // "/nested/../index.html" fails although it would stay inside. A broken escape such as "%zz" or
  // a cut-off "%2" rejects the whole path instead of being kept as text.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html?x=1#top", "/index.html"},
      {"/nested/app%20bundle.js", "/nested/app bundle.js"},
      {"nested/app.js", "/nested/app.js"},
      {"/../secret", std::nullopt},
      {"/nested/../index.html", std::nullopt},
      {"/%2e%2e/secret", std::nullopt},
      {"/a//b", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/bad%zz", std::nullopt},
      {"/cut%2", std::nullopt},
      {"/nul%00.html", std::nullopt},
      {"/back%5cslash", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_key(c.request), c.key) << c.request;
}

TEST(AssetKeyTest, NamesContentTypesByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  // Capitals in the extension make no difference.
  EXPECT_EQ(content_type_for("/assets/index-3f2a.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/logo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/font.woff2"), "font/woff2");
  // The dot belongs to a folder, so the extension has to be looked for in the last segment; here
  // there is none and the general binary type applies.
  EXPECT_EQ(content_type_for("/v1.2/LICENSE"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/blob.unknown"), "application/octet-stream");
}

TEST(EmbeddedAssetsTest, ServesEveryFileOfTheFolderDecompressed) {
  const EmbeddedAssets assets(fixture_assets());
  // The four entries are the ones found below: the index page, the script, the empty style sheet
  // and the JSON file. A file added to the fixture folder changes this number.
  ASSERT_EQ(fixture_assets().size(), 4u);
  const auto index = assets.find("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->bytes, "<!doctype html><title>fixture</title>\n");
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  const auto script = assets.find("/nested/app%20bundle.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->bytes, "export const answer = 42;\n");
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  // An empty file has to be found with no bytes, which is different from not being found.
  const auto empty = assets.find("/empty.css");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes, "");
  EXPECT_EQ(assets.find("/data.json")->content_type, "application/json");
  EXPECT_FALSE(assets.find("/missing.js"));
  // Folders have no entry of their own in the table.
  EXPECT_FALSE(assets.find("/nested"));
}

TEST(EmbeddedAssetsTest, ReportsACorruptEntry) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  // The key exists but its bytes cannot be unpacked. find has to throw here, because an empty
  // result would look like a missing file.
  const EmbeddedAssetEntry table[] = {{"/index.html", garbage, sizeof garbage, 10}};
  const EmbeddedAssets assets(table);
  EXPECT_THROW((void)assets.find("/index.html"), std::runtime_error);
}

TEST(DirectoryAssetsTest, ServesFilesInsideTheFolderOnly) {
  TempFolder folder;
  write_file(folder / "site/index.html", "<p>hi</p>");
  write_file(folder / "site/sub/page.css", "p{}");
  // Lies beside the served folder, so each way of reaching it has to fail.
  write_file(folder / "secret.txt", "secret");
  // The two links have harmless-looking request paths, so they can be refused only by finding out
  // where they lead: one to a file outside, the other to the folder above.
  std::filesystem::create_symlink(folder / "secret.txt", folder / "site/leak.txt");
  std::filesystem::create_directory_symlink(folder.path(), folder / "site/up");
  const DirectoryAssets assets(folder / "site");
  EXPECT_EQ(assets.find("/")->bytes, "<p>hi</p>");
  EXPECT_EQ(assets.find("/sub/page.css")->content_type, "text/css; charset=utf-8");
  EXPECT_FALSE(assets.find("/../secret.txt"));
  EXPECT_FALSE(assets.find("/leak.txt"));
  EXPECT_FALSE(assets.find("/up/secret.txt"));
  EXPECT_FALSE(assets.find("/sub"));
  // A missing root is reported on construction, before any request is made.
  EXPECT_THROW(DirectoryAssets(folder / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace rookwise_lib
