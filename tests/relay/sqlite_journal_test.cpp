/*
 * Tests the relay's SQLite journal on real files in a temporary directory. One test writes
 * registrations, deliveries and outbox entries, closes the journal and loads the rest through a
 * second one; the other offers files that are not relay state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "relay/relay_state.hpp"
#include "storage/sqlite_database.hpp"

namespace kelbo::relay {
namespace {

class SqliteJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("kelbo-relay-journal-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an earlier run under the same name would be loaded as saved state.
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }
  std::string file(const char* name) const { return (directory_ / name).string(); }

  std::filesystem::path directory_;
};

TEST_F(SqliteJournalTest, GivesBackWhatWasNotTakenOut) {
  const std::string path = file("relay.db");
  const wire::agentRegistration wildcard{"o/r", 0, "", "http://127.0.0.1:1/wakeup"};
  const wire::agentRegistration by_issue{"o/r", 7, "", "http://127.0.0.1:2/wakeup"};
  {
    auto journal = openSqliteJournal(path);
    ASSERT_TRUE(journal) << journal.error().message();
    auto& j = **journal;
    ASSERT_TRUE(j.addRegistration(wildcard));
    ASSERT_TRUE(j.addRegistration(by_issue));
    ASSERT_TRUE(j.addRegistration(wildcard));  // kept once
    ASSERT_TRUE(j.removeRegistration(by_issue));
    const auto now = Clock::now();
    ASSERT_TRUE(
        j.acceptDelivery("d-1", {{1, wildcard.URL, "a", now}, {2, by_issue.URL, "b", now}}));
    // An empty delivery id still stores its entry but is not remembered as a delivery, so "d-1" is
    // the one id loaded later.
    ASSERT_TRUE(j.acceptDelivery("", {{3, wildcard.URL, "c", now}}));
    ASSERT_TRUE(j.removeEntry(1));
    // Entry 1 went by its id and entry 2 goes with its URL, which leaves entry 3. The id "d-1"
    // stays although both of its entries are gone.
    ASSERT_TRUE(j.dropURL(by_issue.URL));
  }
  // The first journal is closed by now, so what load returns has come through the file.
  auto journal = openSqliteJournal(path);
  ASSERT_TRUE(journal) << journal.error().message();
  const auto saved = (*journal)->load();
  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_EQ(saved->registrations.size(), 1U);
  EXPECT_EQ(saved->registrations[0].URL, wildcard.URL);
  ASSERT_EQ(saved->outbox.size(), 1U);
  EXPECT_EQ(saved->outbox[0].id, 3);
  EXPECT_EQ(saved->outbox[0].body, "c");
  EXPECT_EQ(saved->delivery_ids, std::vector<std::string>{"d-1"});
}

TEST_F(SqliteJournalTest, RefusesAFileSomeoneElseWrote) {
  const std::string path = file("other.db");
  {
    auto database = storage::SqliteDatabase::open(path);
    ASSERT_TRUE(database);
    ASSERT_TRUE((*database)->runAll("CREATE TABLE slots(name TEXT)"));
  }
  const auto journal = openSqliteJournal(path);
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error().message(), "opening state file " + path + ": not a relay state file");
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // journal opens it.
  std::ofstream(file("text.db")) << "not a database at all, just some text to fill a page";
  EXPECT_FALSE(openSqliteJournal(file("text.db")));
}

}  // namespace
}  // namespace kelbo::relay
