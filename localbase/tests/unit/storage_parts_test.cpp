// The file service's pure parts: which names it accepts, how it reads upload forms, and the
// tokens of signed links.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qm/jwt.hpp"
#include "storage/multipart.hpp"
#include "storage/object_key.hpp"
#include "storage/signed_links.hpp"
#include "storage/storage_error.hpp"

namespace localbase::storage {
namespace {

// An object name as the service sees it after decoding the URL once, and whether it may be used.
struct NameCase {
  const char* name;
  bool accepted;
};

class ObjectNames : public testing::TestWithParam<NameCase> {};

TEST_P(ObjectNames, AreJudgedByWhatTheyDecodeTo) {
  // object_name_fault returns a fault or nothing, so an empty result means the name is accepted.
  EXPECT_EQ(!object_name_fault(GetParam().name).has_value(), GetParam().accepted) << GetParam().name;
}

// Spaces, parentheses and "!" are allowed. Refused are "." and ".." as segments, empty segments
// including those made by a leading or trailing slash, backslashes, control characters, bytes
// outside ASCII and the empty name.
INSTANTIATE_TEST_SUITE_P(Cases, ObjectNames,
                         testing::Values(NameCase{"4a1c/0b6e-photo_1.png", true},
                                         NameCase{"user/folder/a file (1)!.jpg", true},
                                         NameCase{"../other/secret.png", false},
                                         NameCase{"user/../../etc/passwd", false},
                                         NameCase{"user/./x.png", false},
                                         NameCase{"user/..", false},
                                         NameCase{"/etc/passwd", false},
                                         NameCase{"user//x.png", false},
                                         NameCase{"user/x.png/", false},
                                         NameCase{"user/%2e%2e/x.png", false},  // a second layer of encoding
                                         NameCase{"user\\..\\x.png", false},
                                         NameCase{"user/\x01.png", false},
                                         NameCase{"user/caf\xc3\xa9.png", false},
                                         NameCase{"", false}));

TEST(ObjectNames, RefuseAControlCharacterAnywhere) {
  // The length is given because the name holds a zero byte: 12 counts it, while a plain C string
  // would end at user/x and be judged a good name. NameCase holds C strings, so this case cannot
  // go into the table above.
  EXPECT_TRUE(object_name_fault(std::string("user/x\0y.png", 12)).has_value());
}

TEST(BucketIds, AcceptOnlyPlainNames) {
  EXPECT_FALSE(bucket_id_fault("task-images").has_value());
  // Bucket ids are stricter than object names: a slash or a space, fine in an object name, is
  // refused here.
  for (const char* bad : {"", ".", "..", "a/b", "a b", "%2e"}) EXPECT_TRUE(bucket_id_fault(bad).has_value()) << bad;
}

TEST(UploadForms, ReadTheBoundaryOfAFormOnly) {
  EXPECT_EQ(form_boundary("multipart/form-data; boundary=----formdata-undici-0123"), "----formdata-undici-0123");
  // The media type is matched whatever its case, other parameters may come first, and a quoted
  // boundary keeps its space and semicolon.
  EXPECT_EQ(form_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\""), "a b;c");
  EXPECT_FALSE(form_boundary("image/png"));
  // A form without a boundary gives no result, the same as a body that is no form at all.
  EXPECT_FALSE(form_boundary("multipart/form-data"));
}

TEST(UploadForms, GiveEveryPartWithItsBytesUntouched) {
  // The explicit length of 29 keeps the zero byte and all that follows it. The data also contains
  // a line break followed by two hyphens, which looks like the start of a delimiter but is not
  // followed by the boundary.
  const std::string png("\x89PNG\r\n\x1a\n\0\r\n--not-the-boundary", 29);
  // Text before the first boundary is skipped. The line break in front of a boundary belongs to
  // the delimiter, so the first value is 3600 without a trailing break. A part with an empty name
  // is still delivered.
  const std::string body = "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
                           "--XyZ\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
                           "Content-Type: image/png\r\n\r\n" +
                           png + "\r\n--XyZ--\r\n";
  const auto parts = parse_form_data(body, "XyZ");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "cacheControl");
  EXPECT_EQ(parts[0].data, "3600");
  // A missing filename is kept apart from an empty one, which lets a caller tell a plain field
  // from a file.
  EXPECT_FALSE(parts[0].filename);
  EXPECT_EQ(parts[1].name, "");
  EXPECT_EQ(parts[1].filename, "blob");
  EXPECT_EQ(parts[1].content_type, "image/png");
  EXPECT_EQ(parts[1].data, png);
}

TEST(UploadForms, RefuseMalformedForms) {
  // In order: the boundary never appears, a part has no Content-Disposition, the closing boundary
  // is missing, and the headers do not end in a blank line.
  for (const char* body : {"no boundary at all", "--B\r\nContent-Type: x\r\n\r\ndata\r\n--B--",
                           "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nnever closed",
                           "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nno blank line"}) {
    EXPECT_THROW((void)parse_form_data(body, "B"), std::invalid_argument) << body;
  }
}

constexpr std::string_view secret = "a-test-secret-of-at-least-thirty-two-chars";

// Skips the seven characters of "?token=", so the link has to contain them.
std::string token_of(const std::string& link) { return link.substr(link.find("?token=") + 7); }

TEST(SignedLinks, NameTheObjectRelativeToTheStorageRoot) {
  const auto now = std::chrono::system_clock::now();
  const std::string link = signed_link("task-images", "u1/a b.png", 60, secret, now);
  // The link starts at the storage root with no host, and the space in the object name is left as
  // it is.
  EXPECT_THAT(link, testing::StartsWith("/object/sign/task-images/u1/a b.png?token="));
  // The same bucket, object, secret and time have to be passed again, because the check compares
  // the token with the object being asked for.
  EXPECT_NO_THROW(check_link_token(token_of(link), "task-images", "u1/a b.png", secret, now));
}

// A token, the object it is presented for, and the error code it must give. The name becomes part
// of the test's name, so it has to be unique and made of letters, digits and underscores.
struct TokenCase {
  const char* name;
  std::string token;
  const char* object;
  const char* code;
};

class LinkTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(LinkTokens, AreRefusedWithTheReason) {
  try {
    check_link_token(GetParam().token, "task-images", GetParam().object, secret, std::chrono::system_clock::now());
    FAIL() << "accepted";
  } catch (const StorageError& error) {
    EXPECT_EQ(error.code(), GetParam().code) << error.what();
  }
}

// Taken once, while the test body asks the clock again for every case. The margins of 60 seconds
// have to cover the time between the two.
const auto issued = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();

// InvalidJWT is expected where the token itself fails: expired, signed with another secret,
// without an expiry or not readable. InvalidSignature is expected where the token verifies but
// does not stand for the requested object, such as one for u/a.png presented for v/b.png.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTokens,
    testing::Values(
        TokenCase{"expired", qm::jwt::sign_hs256({{"url", "task-images/u/a.png"}, {"iat", issued - 120}, {"exp", issued - 60}}, secret),
                  "u/a.png", "InvalidJWT"},
        TokenCase{"other_object", qm::jwt::sign_hs256({{"url", "task-images/u/a.png"}, {"exp", issued + 60}}, secret),
                  "v/b.png", "InvalidSignature"},
        TokenCase{"forged", qm::jwt::sign_hs256({{"url", "task-images/u/a.png"}, {"exp", issued + 60}}, "another-secret-xxxxxxxxxxxxxxxxxxxx"),
                  "u/a.png", "InvalidJWT"},
        // A session token is signed with the same secret, but it is no link.
        TokenCase{"access_token", qm::jwt::sign_hs256({{"sub", "u"}, {"role", "authenticated"}, {"exp", issued + 60}}, secret),
                  "u/a.png", "InvalidSignature"},
        TokenCase{"never_expiring", qm::jwt::sign_hs256({{"url", "task-images/u/a.png"}}, secret), "u/a.png", "InvalidJWT"},
        TokenCase{"garbage", "not.a.token", "u/a.png", "InvalidJWT"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StorageErrors, AnswerLikeTheHostedService) {
  // The two status values differ on purpose of the format: the HTTP status is 400, while the body
  // carries 409 as a string.
  const auto response = StorageError::duplicate().response();
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(nlohmann::json::parse(response.body),
            (nlohmann::json{{"statusCode", "409"}, {"error", "Duplicate"}, {"code", "Duplicate"},
                            {"message", "The resource already exists"}}));
  // A server-side failure keeps its 500 as the HTTP status and is not turned into a 400.
  EXPECT_EQ(StorageError(500, "InternalError", "disk full").response().status, 500);
}

}  // namespace
}  // namespace localbase::storage
