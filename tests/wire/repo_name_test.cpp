/*
 * Checks `isPlainRepoName` against lists of rejected and accepted strings, printing the input on
 * failure since each loop shares one assertion.
 */
#include "wire/repo_name.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kelbo::wire {
namespace {

TEST(RepoName, PlainOnlyAsOwnerSlashNameInUrlSafeCharacters) {
  for (const std::string_view repo : {"", "o", "/r", "o/", "o/r/x", "../r", "o/..", "o/.", "o r/x",
                                      "o/r?x=1", "o/r#", "o%2f/r", "ö/r", "o/r\n"}) {
    EXPECT_FALSE(isPlainRepoName(repo)) << repo;
  }
  // Dots fail only as a whole segment, "." or "..", so "..a/b.." passes.
  for (const std::string_view repo : {"o/r", "Olven-brook_1/kel.bo", "a/.b", "..a/b.."}) {
    EXPECT_TRUE(isPlainRepoName(repo)) << repo;
  }
}

}  // namespace
}  // namespace kelbo::wire
