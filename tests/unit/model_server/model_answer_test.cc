/*
 * Checks the two steps that turn a model server's reply into a lot: assistantText takes the
 * message text out of the response body, and readLotText finds a title and a description in such
 * text. Both are driven by tables whose rows carry a name, printed on failure so that the row can
 * be found. A text without a lot gives an empty optional, while a body without a message gives an
 * error.
 */
#include "model_server/model_answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gavelry {
namespace {

using nlohmann::json;

TEST(ReadLotText, FindsTheTitleAndDescriptionInTheFormsModelsAnswerIn) {
  struct Case {
    const char *name;
    std::string answer;
    std::optional<LotText> expected;
  };
  // Most rows must give this same lot. Its description keeps the line break, while a break inside
  // a title becomes a single space, as the row with the title on two lines shows.
  const LotText clock{"Brass carriage clock", "A brass clock.\nGlass panels."};
  // An object with neither field is passed over, so {"note": {"x": 1}} does not end the search for
  // a later one. When just one field is usable, the other comes back as an empty string; with
  // neither, the result is nullopt.
  const Case cases[] = {
      {"clean JSON",
       R"({"title": "Brass carriage clock", "description": "A brass clock.\nGlass panels."})",
       clock},
      {"JSON in prose",
       "Here is the entry:\n{\"title\": \"Brass carriage clock\", \"description\": \"A brass "
       "clock.\\nGlass panels.\"}\nLet me know if you need more.",
       clock},
      {"JSON in a code fence",
       "```json\n{\"title\": \"Brass carriage clock\",\n \"description\": \"A brass "
       "clock.\\nGlass panels.\"}\n```",
       clock},
      {"braces in prose before the object",
       "Sizes {unknown}. {\"note\": {\"x\": 1}} {\"title\": \"Brass carriage clock\", "
       "\"description\": \"A brass clock.\\nGlass panels.\"}",
       clock},
      {"a brace inside a text",
       R"({"title": "Brass carriage clock", "description": "A brass clock.\nGlass panels.", "x": "}"})",
       clock},
      {"capitalised keys",
       R"({"Title": "Brass carriage clock", "Description": "A brass clock.\nGlass panels."})",
       clock},
      {"labelled lines",
       "**Title:** Brass carriage clock\n**Description:** A brass clock.\nGlass panels.", clock},
      {"title on two lines, spaces around",
       R"({"title": "  Brass carriage\n clock ", "description": " A brass clock.\nGlass panels. "})",
       clock},
      {"only a description", R"({"description": "A brass clock."})", LotText{"", "A brass clock."}},
      {"no title or description", R"({"name": "clock"})", std::nullopt},
      {"prose only", "I cannot see any object in these photos.", std::nullopt},
      {"an unfinished object", R"({"title": "Brass carriage)", std::nullopt},
      {"an unfinished object, then a whole one",
       "{\"note\": \"see below\" {\"title\": \"Brass carriage clock\", \"description\": "
       "\"A brass clock.\\nGlass panels.\"} and {",
       clock},
      {"the last of a repeated name",
       R"({"title": "Clock", "title": "Brass carriage clock", "description": "A brass clock.\nGlass panels."})",
       clock},
      {"a title that is not text", R"({"title": 7, "description": "A brass clock."})",
       LotText{"", "A brass clock."}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(readLotText(c.answer), c.expected) << c.name;
}

TEST(ReadLotText, CutsALongTitleToFiftyUnitsOnACharacterBoundary) {
  const std::string eighty(80, 'a');
  const auto lot = readLotText(json{{"title", eighty}, {"description", "d"}}.dump());
  // The lines below open the optional, so an empty one has to end the test here.
  ASSERT_TRUE(lot);
  EXPECT_EQ(lot->title, std::string(50, 'a'));

  // "é" is one unit in two bytes; an emoji is two units, never split.
  std::string accented;
  // Sixty of these are 60 units but 120 bytes. A cut at 50 units keeps 50 * 2 = 100 bytes; a limit
  // counted in bytes would keep 25 letters.
  for (int i = 0; i < 60; ++i)
    accented += "\xC3\xA9";
  EXPECT_EQ(readLotText(json{{"title", accented}}.dump())->title, accented.substr(0, 100));
  // After 49 letters one unit is left and the emoji needs two, so the cut falls before it. The
  // "bc" behind it goes too, although "b" alone would fit.
  const std::string emojis = std::string(49, 'a') + "\xF0\x9F\x8E\xA8" + "bc";
  EXPECT_EQ(readLotText(json{{"title", emojis}}.dump())->title, std::string(49, 'a'));
}

TEST(AssistantText, TakesTheFirstChoicesMessage) {
  struct Case {
    const char *name;
    json answer;
    Result<std::string> expected;
  };
  const Error notChat{"The model server's answer is not a Chat Completions answer (no "
                      "choices[0].message.content)"};
  // White space alone and a null content both count as empty, not as a body of the wrong shape.
  const Error empty{"The model gave an empty answer", ErrorKind::kEmptyAnswer};
  // Content is either a string or a list of parts, whose texts are joined with nothing in between:
  // "a" and "b" give "ab".
  const Case cases[] = {
      {"text content",
       {{"choices", {{{"message", {{"role", "assistant"}, {"content", "hi"}}}}}}},
       std::string("hi")},
      {"content parts",
       {{"choices",
         {{{"message",
            {{"content",
              {{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}}}}}}}}},
       std::string("ab")},
      {"empty content", {{"choices", {{{"message", {{"content", " \n"}}}}}}}, empty},
      {"null content", {{"choices", {{{"message", {{"content", nullptr}}}}}}}, empty},
      {"no choices", {{"choices", json::array()}}, notChat},
      {"not chat", {{"result", "hi"}}, notChat},
  };
  for (const auto &c : cases) {
    const auto text = assistantText(c.answer.dump());
    // Both results must agree on ok() first, because the branches below open the value or the
    // error of both.
    ASSERT_EQ(text.ok(), c.expected.ok()) << c.name;
    if (text.ok()) {
      EXPECT_EQ(text.value(), c.expected.value()) << c.name;
    } else {
      EXPECT_EQ(text.error(), c.expected.error()) << c.name;
    }
  }
  // A body that is not JSON at all gives the same error as JSON without the message.
  EXPECT_EQ(assistantText("<html>").error(), notChat);
}

} // namespace
} // namespace gavelry
