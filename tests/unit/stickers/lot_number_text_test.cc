/*
 * Runs a table of raw code texts through lotNumberFromCode and checks either the cleaned lot
 * number or the refusal, which is nullopt. Refused are texts with nothing left after cleaning,
 * with more than 20 characters, with control characters inside, or with invalid UTF-8.
 */
#include "stickers/lot_number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace gavelry {
namespace {

struct CodeCase {
  std::string code;
  std::optional<std::string> lotNumber;
};

TEST(LotNumberFromCode, CleansTheCodeTextOrRefusesIt) {
  // Twenty characters are accepted and one more is refused. The accented string already takes 40
  // bytes at that limit, so a check that counted bytes would fail its case.
  const std::string twenty(20, '7');
  std::string twentyAccents;
  for (int i = 0; i < 20; ++i)
    twentyAccents += "\xC3\xA9"; // é: 20 characters in 40 bytes
  const CodeCase cases[] = {
      {"101", "101"},
      {"  101 \t", "101"},
      {"LOT 101", "101"},
      {"Lot101", "101"},
      {"lot 7", "7"},
      {"#12", "12"},
      {"LOT #12", "12"},
      {"Lot-4A", "4A"},
      {"LOT: 12", "12"},
      {"-12", "-12"},
      {"Lotus", "Lotus"}, // a word that only starts like "lot"
      {"12A-3", "12A-3"},
      {"A 12", "A 12"},
      {twenty, twenty},
      {twentyAccents, twentyAccents},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"LOT", std::nullopt},
      {"Lot #", std::nullopt},
      {twenty + "7", std::nullopt},
      {twentyAccents + "\xC3\xA9", std::nullopt},
      {"12\x01", std::nullopt},
      {"12\t3", std::nullopt},
      {"12\x7F", std::nullopt},
      {"12\xC2\x85", std::nullopt}, // C1 control (NEL)
      {"\xFF"
       "12",
       std::nullopt},             // not UTF-8
      {"12\xC3", std::nullopt},   // cut sequence
      {"\xC0\xB1", std::nullopt}, // overlong "1"
  };
  for (const auto &[code, expected] : cases) {
    EXPECT_EQ(lotNumberFromCode(code), expected) << "code \"" << code << "\"";
  }
}

} // namespace
} // namespace gavelry
