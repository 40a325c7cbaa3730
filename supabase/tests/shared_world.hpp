#pragma once
// A small world of people, contacts and tasks in which every row rule has something to show:
//   ada   has contacts: herself, bob (has an account), zed@example.com (no account yet)
//   bob   has contacts: himself
//   cy    has contacts: ada            (so ada and cy deal with each other through cy's list)
//   dan   has nothing                  (a stranger to everyone)
//   tasks: ada_own (ada runs it), ada_to_bob (bob runs it), ada_to_zed (no actor), bob_own
// Rows are made the way the interface makes them: the own entry by a direct insert, other
// contacts and tasks through the server functions.

#include "hosted_database.hpp"

#include <map>
#include <string>
#include <vector>

namespace quillomark::testing {

class SharedWorldTest : public HostedDatabaseTest {
protected:
  void SetUp() override {
    HostedDatabaseTest::SetUp();
    ada = create_user("ada@example.com", "Ada");
    bob = create_user("bob@example.com", "Bob");
    cy = create_user("cy@example.com", "Cy");
    dan = create_user("dan@example.com", "Dan");
    name_ids({{"ada", ada.id}, {"bob", bob.id}, {"cy", cy.id}, {"dan", dan.id}});

    ids["ada.self"] = add_self(ada);
    ids["bob.self"] = add_self(bob);
    ids["ada.bob"] = add_contact(ada, "Bob@Example.com");
    ids["ada.zed"] = add_contact(ada, "zed@example.com");
    ids["cy.ada"] = add_contact(cy, "ada@example.com");

    ids["ada_own"] = create_task(ada, "Book a table", ids["ada.self"]);
    ids["ada_to_bob"] = create_task(ada, "Renew my library books", ids["ada.bob"]);
    ids["ada_to_zed"] = create_task(ada, "Find a gift", ids["ada.zed"]);
    ids["bob_own"] = create_task(bob, "Check the weather", ids["bob.self"]);
    for (const auto& [label, id] : ids) labels[id] = label;
  }

  std::string add_self(const TestUser& user) {
    return as_user(user,
                   "insert into public.contacts (owner_id, contact_email, is_self, contact_user_id) "
                   "values ($1, $2, true, $1) returning id",
                   {user.id, user.email})
        .scalar();
  }

  std::string add_contact(const TestUser& owner, const std::string& email) {
    return as_user(owner, "select public.create_contact($1) ->> 'id'", {email}).scalar();
  }

  std::string create_task(const TestUser& requester, const std::string& instruction,
                          const std::string& contact_id) {
    return as_user(requester, "select id from public.create_task($1, null, $2)", {instruction, contact_id})
        .scalar();
  }

  // The fixture's names for the ids a query returns, in the query's order.
  std::vector<std::string> named(const std::vector<std::string>& row_ids) const {
    std::vector<std::string> names;
    for (const auto& id : row_ids) {
      const auto found = labels.find(id);
      names.push_back(found == labels.end() ? "unknown " + id : found->second);
    }
    return names;
  }

  const TestUser& user(const std::string& name) const {
    static const std::map<std::string, const TestUser SharedWorldTest::*> members = {
        {"ada", &SharedWorldTest::ada}, {"bob", &SharedWorldTest::bob},
        {"cy", &SharedWorldTest::cy},   {"dan", &SharedWorldTest::dan}};
    return this->*members.at(name);
  }

  TestUser ada, bob, cy, dan;
  std::map<std::string, std::string> ids;     // fixture name -> row or user id
  std::map<std::string, std::string> labels;  // id -> fixture name

private:
  void name_ids(std::map<std::string, std::string> users) { ids.insert(users.begin(), users.end()); }
};

}  // namespace quillomark::testing
