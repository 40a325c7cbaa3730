// create_contact and update_contact.

#include "shared_world.hpp"

#include <nlohmann/json.hpp>

namespace quillomark::testing {
namespace {

using nlohmann::json;

class ContactFunctionsTest : public SharedWorldTest {};

TEST_F(ContactFunctionsTest, CreateContactStoresOneEntryPerAddress) {
  struct Case {
    const char* what;
    std::string who;
    PgParam email;
    PgParam nickname;
    const char* sqlstate;
    // The caller's letter case is kept and only the surrounding blanks go. Refused cases leave
    // this empty, as they never reach the comparison.
    std::string stored_email;
    std::optional<std::string> account;  // fixture name of contact_user_id
    // An empty nickname is expected back as NULL, not as empty text.
    std::optional<std::string> stored_nickname;
  };
  const std::vector<Case> cases = {
      {"an address with an account, blanks around", "bob", " \tCy@Example.com\n", " Cee ", "", "Cy@Example.com", "cy", "Cee"},
      {"an address without an account", "bob", "new@example.com", "", "", "new@example.com", std::nullopt, std::nullopt},
      {"the same address in another case", "bob", "CY@example.COM ", std::nullopt, "23505", "", std::nullopt, std::nullopt},
      {"an address another owner has too", "cy", "new@example.com", std::nullopt, "", "new@example.com", std::nullopt, std::nullopt},
      {"the owner's own address again", "bob", "bob@example.com", std::nullopt, "23505", "", std::nullopt, std::nullopt},
      {"not an address", "bob", "cy at example.com", std::nullopt, "22023", "", std::nullopt, std::nullopt},
      {"an empty address", "bob", "  ", std::nullopt, "22023", "", std::nullopt, std::nullopt},
      {"no address", "bob", std::nullopt, std::nullopt, "22023", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json created;
    EXPECT_EQ(sqlstate_of([&] {
                created = json::parse(as_user(user(c.who), "select public.create_contact($1, $2)", {c.email, c.nickname}).scalar());
              }),
              c.sqlstate);
    // A refused call throws before created is assigned, so it is still JSON null and holds no row
    // to compare.
    if (*c.sqlstate) continue;
    EXPECT_EQ(created["owner_id"], user(c.who).id);
    EXPECT_EQ(created["contact_email"], c.stored_email);
    EXPECT_EQ(created["contact_user_id"], c.account ? json(ids.at(*c.account)) : json(nullptr));
    EXPECT_EQ(created["nickname"], c.stored_nickname ? json(*c.stored_nickname) : json(nullptr));
    EXPECT_EQ(created["is_self"], false);
    EXPECT_EQ(created["invite_due"], !c.account) << "an invitation is due exactly when nobody has the address";
  }
  EXPECT_EQ(sqlstate_of([&] { (void)as_anon("select public.create_contact('x@example.com')"); }), "42501");
}

TEST_F(ContactFunctionsTest, UpdateContactRenamesOnlyOwnContacts) {
  struct Case {
    const char* what;
    std::string who;
    std::string contact;
    PgParam nickname;
    const char* sqlstate;
    // Checked after refused calls too, so a call that reported an error but still wrote would show
    // up here.
    std::optional<std::string> stored;  // ada.bob's nickname afterwards
  };
  // Order matters: the first case stores "Bobby", and the two refusals must leave it in place
  // before the owner clears it. A contact of someone else and an id that is no contact at all both
  // give P0002, so the caller cannot tell them apart.
  const std::vector<Case> cases = {
      {"the owner names it", "ada", "ada.bob", "  Bobby ", "", "Bobby"},
      {"someone else renames it", "bob", "ada.bob", "Mallory", "P0002", "Bobby"},
      {"a contact that does not exist", "ada", "ada_own", "x", "P0002", "Bobby"},
      {"the owner clears it with blanks", "ada", "ada.bob", "   ", "", std::nullopt},
      {"the owner clears it with null", "ada", "ada.bob", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sqlstate_of([&] {
                (void)as_user(user(c.who), "select * from public.update_contact($1, $2)", {ids.at(c.contact), c.nickname});
              }),
              c.sqlstate);
    // Read as the superuser, whom row rules do not restrict; value() gives nullopt for NULL, which
    // matches a cleared nickname.
    EXPECT_EQ(admin().exec("select nickname from public.contacts where id = $1", {ids.at("ada.bob")}).value(0, "nickname"),
              c.stored);
  }
}

}  // namespace
}  // namespace quillomark::testing
