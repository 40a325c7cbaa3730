/*
 * Runs the real minisign program to make keys and signatures, then feeds them to the parser and
 * verifier. SetUp creates two key pairs and the data file, and each test signs that file and
 * verifies the signature against the same bytes held in memory. Key and signature texts are
 * wrapped in base64 once more before they are passed on, the form both functions expect.
 */
#include "plugins/updater/minisign.hpp"
#include "archive_builder.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace rookwise_lib::updater {
namespace {

using testing::base64;
using testing::read_file;
using testing::run_program;
using testing::TempFolder;
using testing::write_file;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Key pairs and signatures made by Debian's minisign, the tool the release process uses.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as in the second test of one
    // process, so only a negative result is a failure.
    ASSERT_EQ(sodium_init() >= 0, true);
    make_key("release");
    make_key("other");
    write_file(folder_ / "update.tar.gz", data_);
  }

  void make_key(const std::string& name) {
    // -W makes a key without a password, so neither this run nor a later signing stops at a
    // prompt.
    const auto result = run_program("/usr/bin/minisign", {"-G", "-W", "-p", (folder_ / (name + ".pub")).string(), "-s",
                                                          (folder_ / (name + ".key")).string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }

  // Signs with the named key; legacy signs the file itself instead of its hash.
  std::string sign(const std::string& key, bool legacy) {
    std::vector<std::string> arguments{"-S", "-s", (folder_ / (key + ".key")).string(), "-m",
                                       (folder_ / "update.tar.gz").string(), "-x", (folder_ / "update.minisig").string(),
                                       "-t", "quillomark 0.2.0"};
    if (legacy) arguments.push_back("-l");
    const auto result = run_program("/usr/bin/minisign", arguments);
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns a string.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Every signature goes to the same path, so its text is read before another call can replace
    // it.
    return read_file(folder_ / "update.minisig");
  }

  MinisignPublicKey key(const std::string& name) { return parse_minisign_public_key(base64(read_file(folder_ / (name + ".pub")))); }

  TempFolder folder_;
  // The explicit length, 14 characters plus 3 bytes, keeps the zero byte and what follows; without
  // it the text would end at the zero.
  const std::string data_ = std::string("archive bytes \x00\x01\x02", 17) + std::string(4096, 'z');
};

TEST_F(MinisignTest, AcceptsSignaturesOfTheTrustedKeyInBothForms) {
  for (const bool legacy : {false, true}) {
    const std::string signature = sign("release", legacy);
    EXPECT_EQ(verify_minisign(bytes_of(data_), base64(signature), key("release")), "quillomark 0.2.0")
        << (legacy ? "legacy" : "pre-hashed");
  }
}

TEST_F(MinisignTest, RefusesAnotherKeysSignature) {
  const std::string signature = base64(sign("other", false));
  try {
    verify_minisign(bytes_of(data_), signature, key("release"));
    FAIL() << "accepted another key's signature";
  } catch (const std::runtime_error& error) {
    // Comparing the message proves that the key mismatch was the reason; EXPECT_THROW would accept
    // any runtime_error.
    EXPECT_STREQ(error.what(), "the update was signed with a different key than this build trusts");
  }
}

TEST_F(MinisignTest, RefusesAlteredContentOrComment) {
  for (const bool legacy : {false, true}) {
    const std::string signature = sign("release", legacy);
    std::string altered = data_;
    // Index 20 lies past the 17-byte prefix, so a single bit turns a 'z' into '{' and the length
    // stays the same.
    altered[20] ^= 1;
    EXPECT_THROW(verify_minisign(bytes_of(altered), base64(signature), key("release")), std::runtime_error);
    std::string comment_changed = signature;
    // Both comments have 16 characters and the data is untouched, so only the check of the trusted
    // comment can fail.
    comment_changed.replace(comment_changed.find("quillomark 0.2.0"), 16, "quillomark 9.9.9");
    try {
      verify_minisign(bytes_of(data_), base64(comment_changed), key("release"));
      FAIL() << "accepted an altered trusted comment";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "the update signature's trusted comment was altered");
    }
  }
}

TEST_F(MinisignTest, RefusesTextsThatAreNotKeysOrSignatures) {
  const auto trusted = key("release");
  // The last text is well-formed minisign output of the wrong kind, a public key in place of a
  // signature; the key list below tries the reverse.
  for (const std::string& signature : {std::string("not base64!"), base64("untrusted comment: x\nAAAA\n"), base64(""),
                                       base64(read_file(folder_ / "release.pub"))}) {
    EXPECT_THROW(verify_minisign(bytes_of(data_), signature, trusted), std::runtime_error) << signature;
  }
  for (const std::string& public_key : {std::string("%%%"), base64("untrusted comment: k\n"),
                                        base64("hello\nRWQ=\n"), base64(sign("release", false))}) {
    EXPECT_THROW((void)parse_minisign_public_key(public_key), std::runtime_error) << public_key;
  }
}

}  // namespace
}  // namespace rookwise_lib::updater
