/*
 * Checks that Quoted puts a name in single quotes with control, C1 and bidirectional characters
 * escaped, and that LostAttributesNotice turns the LostAttributes flags into one sentence naming
 * each loss.
 */
#include "run/Messages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/portable/ArgumentText.h"

namespace {

// vornbek's reasons show a name as the bytes standard error takes, from the name's own bytes.
TEST(Quoted, ShowsANameAsShownNameDoes) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"foo.txt", "'foo.txt'"},
      {"csi\x9b" "31m", "'csi\\x9B31m'"},
      {"c1\xc2\x9b", "'c1\\u009B'"},
      {"exe\xe2\x80\xaetxt.bin", "'exe\\u202Etxt.bin'"},
      {"\xe2\x81\xa7x\xe2\x81\xa9", "'\\u2067x\\u2069'"},
      {"cut\xe2\x80", "'cut\xe2\\x80'"},  // a bidirectional control cut short is two lone bytes
      {"\x1b[2J\xff", "'\\x1B[2J\xff'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Names go through BytesToUtf16 first, so the cases cover bytes as decoded.
    EXPECT_EQ(Quoted(BytesToUtf16(c.name).c_str()), c.shown);
  }
}

TEST(LostAttributesNotice, NamesWhatTheReplacementLost) {
  struct Case {
    LostAttributes lost;
    std::string notice;
  };
  LostAttributes owner;
  owner.owner = true;
  LostAttributes accessList;
  accessList.accessList = true;
  LostAttributes windows;  // what the Windows program can lose
  windows.accessList = windows.attributes = true;
  LostAttributes attributes;
  attributes.attributes = true;
  LostAttributes ownerAndAttributes = owner;
  ownerAndAttributes.attributes = true;
  // Several losses join with commas and a final "and".
  const Case cases[] = {
      {owner, kNoticeOwner},
      {accessList, "vornbek: the patched file could not keep its access list"},
      {attributes, "vornbek: the patched file could not keep its attributes and creation time"},
      {windows, "vornbek: the patched file could not keep its access list, its attributes and creation time"},
      {ownerAndAttributes,
       "vornbek: the patched file could not keep its owner (it now belongs to you), its attributes and creation time"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.lost.Any());
    EXPECT_EQ(LostAttributesNotice(c.lost), c.notice);
  }
  // A default LostAttributes has no flag set.
  EXPECT_FALSE(LostAttributes().Any());
}

}  // namespace
