/*
 * Feeds well-formed and broken JSON to JsonReader and to the report readers built on it, and
 * checks that different ways of reading one text agree. Helpers turn a reading into one string,
 * the values or the fault with its offset, so that a plain comparison covers both. The text comes
 * whole or through a source that hands out pieces, down to one byte, which puts the end of a piece
 * in the middle of numbers, escapes and names. Where two ways are compared, the plainer one is the
 * yardstick for the quicker.
 */
#include "report/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "report/report_json.h"

namespace report {
namespace {

// Every value of a text, walked as a reader of any file would, by the character each begins
// with, written back compactly.
std::string Walk(std::string_view text, bool piece_by_piece) {
  // Whole, or a byte at a time as a file read in blocks gives it at the worst.
  std::size_t given = 0;
  JsonReader whole(text);
  // The source keeps references to given and text, which therefore stand before the reader and
  // outlive it. After the last byte it gives the empty piece, which ends the text.
  JsonReader pieces([&]() -> std::string_view {
    return given < text.size() ? text.substr(given++, 1) : std::string_view();
  });
  JsonReader& reader = piece_by_piece ? pieces : whole;
  std::string out;
  std::function<void()> value = [&] {
    // The offset counts from the start of the whole text even when it comes in pieces, so it can
    // serve as an index into text. Blanks are passed over first, so next is the value's own first
    // character, or 0 at the end.
    std::size_t at = reader.offset();
    char next = at < text.size() ? text[at] : '\0';
    std::string key;
    bool first = true;
    if (next == '{') {
      reader.BeginObject();
      out += "{";
      for (; reader.NextMember(key); first = false) {
        out += (first ? "" : ",") + key + ":";
        value();
      }
      out += "}";
    } else if (next == '[') {
      reader.BeginArray();
      out += "[";
      for (; reader.NextElement(); first = false) {
        out += first ? "" : ",";
        value();
      }
      out += "]";
    } else if (next == '"') {
      out += "'" + reader.String() + "'";
    } else if (reader.Null()) {
      out += "null";
    } else if (next == 't' || next == 'f') {
      out += reader.Boolean() ? "true" : "false";
    } else {
      // Whatever starts no other value is tried as a number, so the ']' in [1,] gives the fault
      // "expected a number".
      out += std::to_string(reader.Integer());
    }
  };
  value();
  reader.End();
  return out;
}

TEST(JsonReaderTest, ReadsJsonAndTellsWhereItIsWrong) {
  const struct {
    const char* text;
    const char* walked;  // or the fault
    std::size_t offset = 0;
  } kCases[] = {
      {" { \"a\" : [1, -2, 0], \"b\": {}, \"c\": [] } ", "{a:[1,-2,0],b:{},c:[]}"},
      {R"(["\"\\\/\n\t", "\u00e9\u2554", "\ud83d\ude00"])",
       "['\"\\/\n\t','\u00e9\u2554','\U0001F600']"},
      {"[true, false, null]", "[true,false,null]"},
      {"[1,]", "expected a number", 3},
      {"{\"a\" 1}", "expected ':', found '1'", 5},
      {"[1 2]", "expected ',', found '2'", 3},
      {"[01]", "a number starts with 0", 1},
      {"\"abc", "a string is not closed", 4},
      {"\"a\x01\"", "a control character stands unescaped in a string", 2},
      {R"("\x")", "\\x is no escape", 2},
      {R"("\u12")", "a \\u escape needs four hex digits", 3},
      {R"("\udc00")", "a surrogate stands alone", 7},
      {"[99999999999999999999]", "expected a whole number in range", 1},
      {"{} []", "text follows the end of the value", 3},
  };
  for (const auto& c : kCases) {
    for (bool piece_by_piece : {false, true}) {
      try {
        // A faulty text that is read without a throw fails here too, as its walk does not equal
        // the message.
        EXPECT_EQ(Walk(c.text, piece_by_piece), c.walked) << c.text << piece_by_piece;
      } catch (const JsonError& error) {
        // Only the beginning is compared, since some messages go on with what was found, such as
        // the number out of range.
        EXPECT_EQ(std::string(error.what()).rfind(c.walked, 0), 0u)
            << c.text << ": " << error.what() << piece_by_piece;
        EXPECT_EQ(error.offset(), c.offset) << c.text << ": " << error.what() << piece_by_piece;
      }
    }
  }
}

// An array of whole numbers read in place gives what element by element gives, the same
// faults at the same offsets, whether the text comes whole or a byte at a time (an element cut
// by the end of a piece).
TEST(JsonReaderTest, IntegerElementsReadAsElementByElement) {
  // What was read before a fault stays in the result, so both ways must also give the same
  // elements before they fail.
  auto read = [](std::string_view text, bool piece_by_piece, bool in_place) {
    std::size_t given = 0;
    JsonReader whole(text);
    JsonReader pieces([&]() -> std::string_view {
      return given < text.size() ? text.substr(given++, 1) : std::string_view();
    });
    JsonReader& reader = piece_by_piece ? pieces : whole;
    std::string out;
    try {
      reader.BeginArray();
      if (in_place) {
        reader.IntegerElements([&](std::int64_t value, std::size_t at) {
          out += std::to_string(value) + "@" + std::to_string(at) + " ";
        });
      } else {
        while (reader.NextElement()) {
          std::size_t at = reader.offset();
          out += std::to_string(reader.Integer()) + "@" + std::to_string(at) + " ";
        }
      }
      reader.End();
    } catch (const JsonError& error) {
      out += std::string(error.what()) + " at " + std::to_string(error.offset());
    }
    return out;
  };
  // The two numbers of 18 digits are the longest taken in place. The one of 19 goes the careful
  // way and still fits 64 bits; the one of 20 does not fit and must fail.
  const char* kTexts[] = {"[]",
                          " [ ] ",
                          "[1, -2, 30]",
                          "[ 7 ,8\n,\t9 ]",
                          "[123456789012345678, -999999999999999999]",
                          "[1234567890123456789]",
                          "[99999999999999999999]",
                          "[1,]",
                          "[1 2]",
                          "[01]",
                          "[0, -0]",
                          "[1.5]",
                          "[2e3]",
                          "[-]",
                          "[3, \"x\"]",
                          "[4, 5",
                          "[6] 7"};
  for (const char* text : kTexts) {
    for (bool piece_by_piece : {false, true}) {
      // A byte at a time, no number has its next character at hand, so each goes the careful way,
      // while a ']' that ended a number is already there and closes the array in place.
      EXPECT_EQ(read(text, piece_by_piece, true), read(text, piece_by_piece, false))
          << text << piece_by_piece;
    }
  }
  // Agreement alone would not show both ways wrong alike, so one result is written out: the -2
  // begins at byte 4, after "[1, ".
  EXPECT_EQ(read("[1, -2, 30]", false, true), "1@1 -2@4 30@8 ");
}

TEST(JsonReaderTest, SkipPassesOverAnyValueAndStopsDeepNesting) {
  JsonReader reader(R"({"skipped": {"a": [1, {"b": [[], {}]}, "x"], "c": null}, "kept": 7})");
  reader.BeginObject();
  std::string key;
  ASSERT_TRUE(reader.NextMember(key));
  // Skip must stop right behind the inner object's '}', or the next call would not find its comma.
  reader.Skip();
  ASSERT_TRUE(reader.NextMember(key));
  EXPECT_EQ(key, "kept");
  EXPECT_EQ(reader.Integer(), 7);
  // This call takes the closing '}', without which End would find text left over.
  EXPECT_FALSE(reader.NextMember(key));
  reader.End();

  // One level more than is allowed; the 65th bracket stands at byte 64 and is already taken when
  // the count is checked.
  std::string deep = std::string(65, '[') + std::string(65, ']');
  JsonReader nested(deep);
  try {
    nested.Skip();
    ADD_FAILURE() << "no fault for 65 levels";
  } catch (const JsonError& error) {
    EXPECT_EQ(std::string(error.what()), "nested deeper than 64");
    EXPECT_EQ(error.offset(), 65u);
  }
}

// What a report's reader keeps: each area by section, with its name and its nodes' count and
// hash; the node lists when asked for again; members it does not know are passed over.
TEST(ReportJsonTest, KeepsEachAreaOnceWithItsSectionAndNodes) {
  // The second section has its title before its key, and future is an object with an array in it,
  // so neither the order of members nor an unknown nested value may upset the reading.
  const std::string text = R"({
    "format": "quorl report 1", "network": 2, "time": "2027-01-01T03:00:00+01:00",
    "future": {"anything": [1, 2]},
    "sections": [
      {"key": "only_you", "areas": [{"number": 5, "name": "Five", "nodes": [1], "own": true}]},
      {"title": "t", "key": "only_clients", "areas": [
        {"number": 7, "name": "Seven", "nodes": [3, 4]},
        {"number": 5, "name": "Five again", "nodes": [9]}]}]})";
  PreviousReport report = ReadReportJson(text);
  EXPECT_EQ(report.network, 2);
  EXPECT_EQ(report.time, "2027-01-01T03:00:00+01:00");
  ASSERT_EQ(report.areas.size(), 3u);  // a number listed twice stands twice, as in the report
  EXPECT_EQ(report.areas[0].number(), 5);
  EXPECT_EQ(report.SectionAt(0), Section::kOnlyYou);
  EXPECT_EQ(report.NameAt(0), "Five");
  EXPECT_EQ(report.NameAt(2), "Five again");
  EXPECT_EQ(report.areas[0].node_hash(), NodeHash(1));
  EXPECT_EQ(report.SectionAt(1), Section::kOnlyClients);
  EXPECT_EQ(report.SectionAt(2), Section::kOnlyClients);
  EXPECT_EQ(report.areas[1].node_hash(), NodeHash(4) + NodeHash(3));  // in any order
  // Both pairs add up to 7, so a hash that merely grew in step with the number would not tell them
  // apart.
  EXPECT_NE(NodeHash(3) + NodeHash(4), NodeHash(2) + NodeHash(5));
  // A reader only goes forward, so a second reading needs a new one over the same text.
  JsonReader again(text);
  auto lists = ReadAgain(again, {}, {7, 5}).node_lists;
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[7], (std::vector<std::int16_t>{3, 4}));
  EXPECT_EQ(lists[5], std::vector<std::int16_t>{1});  // the first entry of the number
}

// A run reads the previous report's digests only (names left out), and areas in the form this
// program writes are read in place: the areas and every fault, with where it stands, must be
// those of the careful reading that keeps the names, whole or in pieces of any size.
TEST(ReportJsonTest, DigestsAreTheCarefulReadingsWhateverTheForm) {
  auto read = [](std::string_view text, AreaNames names, std::size_t piece) {
    std::size_t given = 0;
    JsonReader whole(text);
    JsonReader pieces([&]() -> std::string_view {
      // given grows by what was handed out, so at the end of the text next is empty and ends the
      // reading.
      std::string_view next = text.substr(std::min(given, text.size()), piece);
      given += next.size();
      return next;
    });
    std::string out;
    try {
      PreviousReport report = ReadReportJson(piece == 0 ? whole : pieces, names);
      for (std::size_t place = 0; place < report.areas.size(); ++place) {
        out += std::to_string(report.areas[place].number()) + "/" +
               std::to_string(int(report.SectionAt(place))) + "/" +
               std::to_string(report.areas[place].node_hash()) + " ";
      }
    } catch (const JsonError& error) {
      out = std::string(error.what()) + " at " + std::to_string(error.offset());
    }
    return out;
  };
  std::string many_nodes;
  // 3000 numbers with their commas and blanks make 16891 bytes, so this one list runs over several
  // pieces of 4096.
  for (int node = 1; node <= 3000; ++node) {
    many_nodes += (node > 1 ? ", " : "") + std::to_string(node);
  }
  // Well-formed areas first, with other blanks, member orders and values at the limits of 16 and
  // 32 bits, such as 32767 and -2147483648; among the faults 32768 and 2147483648 lie one beyond.
  const std::string kAreas[] = {
      R"({"number": 5, "name": "Five", "nodes": [1, 12, -3], "own": true})",
      R"({"number": 6, "name": "", "nodes": [], "own": false})",
      R"( {  "number" :7,"name":"Seven" , "nodes":[ 1 ,2 ] ,"own" :true } )",
      R"({"number": 8, "name": "Caf\u00e9 \"Eight\"", "nodes": [4], "own": true})",
      R"({"number": 9, "name": "Nine", "nodes": [32767, -32768, 0, -0], "own": false})",
      R"({"number": 2147483647, "name": "Most", "nodes": [1], "own": true})",
      R"({"number": -2147483648, "name": "Least", "nodes": [1], "own": true})",
      R"({"name": "Named first", "number": 10, "nodes": [1], "own": true})",
      R"({"number": 11, "name": "More", "nodes": [1], "own": true, "later": [1, {"a": 2}]})",
      R"({"number": 12, "name": "Own left out", "nodes": [3]})",
      R"({"number": 13, "name": "Twice", "nodes": [3], "nodes": [4], "own": true})",
      R"({"number": 14, "name": "Own null", "nodes": [3], "own": null})",
      R"({"number": 15, "name": "Long", "nodes": [)" + many_nodes + R"(], "own": true})",
      // Faults, each where it stands.
      R"({"number": 20, "name": "Trailing comma", "nodes": [1, ], "own": true})",
      R"({"number": 21, "name": "Leading zero", "nodes": [01], "own": true})",
      R"({"number": 22, "name": "Node too big", "nodes": [32768], "own": true})",
      R"({"number": 23, "name": "Node too small", "nodes": [-32769], "own": true})",
      R"({"number": 24, "name": "Six digits", "nodes": [100000], "own": true})",
      R"({"number": 25, "name": "A fraction", "nodes": [1.5], "own": true})",
      R"({"number": 26, "name": "An exponent", "nodes": [1e2], "own": true})",
      R"({"number": 27, "name": "A string node", "nodes": ["1"], "own": true})",
      R"({"number": 2147483648, "name": "Number too big", "nodes": [1], "own": true})",
      R"({"number": 28, "name": "Bad escape \x", "nodes": [1], "own": true})",
      "{\"number\": 29, \"name\": \"Control \x01\", \"nodes\": [1], \"own\": true}",
      R"({"number": 30, "name": "Own misspelt", "nodes": [1], "own": tru})",
      R"({"number": 31, "name": "No close", "nodes": [1], "own": true)",
      R"({"number": 32, "name": "Nodes not closed", "nodes": [1, 2)",
      R"({"name": "No number", "nodes": [1], "own": true})",
      R"({"number": 33, "name": "Minus alone", "nodes": [-], "own": true})",
      R"({"number": 34, "name": "Two nodes no comma", "nodes": [1 2], "own": true})",
  };
  // The same areas as the reads again for names and nodes see them: each place's name, and
  // the hash of the nodes of each number's first entry.
  auto read_again = [](std::string_view text, std::size_t piece) {
    std::size_t given = 0;
    auto source = [&]() -> std::string_view {
      std::string_view next = text.substr(std::min(given, text.size()), piece);
      given += next.size();
      return next;
    };
    std::string out;
    try {
      // The places and numbers to ask for come from a reading of the whole text. A text it refuses
      // ends here with that fault, so ReadAgain sees only texts that were accepted.
      PreviousReport careful = ReadReportJson(text);
      std::unordered_set<std::size_t> places;
      std::unordered_set<std::int32_t> numbers;
      for (std::size_t place = 0; place < careful.areas.size(); ++place) {
        places.insert(place);
        numbers.insert(careful.areas[place].number());
      }
      JsonReader reader(source);
      AreasAgain again = ReadAgain(reader, places, numbers);
      auto& names = again.names;
      auto& lists = again.node_lists;
      for (std::size_t place = 0; place < careful.areas.size(); ++place) {
        std::uint64_t hash = 0;
        // The hash is made anew from the nodes as a sum, in the way node_hash() is, so the two can
        // be compared.
        for (std::int16_t node : lists[careful.areas[place].number()]) hash += NodeHash(node);
        out += names[place] + "/" + std::to_string(hash) + " ";
      }
    } catch (const JsonError& error) {
      out = std::string(error.what()) + " at " + std::to_string(error.offset());
    }
    return out;
  };
  const std::string good = R"({"number": 1, "name": "One", "nodes": [2, 3], "own": true})";
  // One byte cuts everywhere, 7 cuts at changing places in the areas, and 1 << 20 is more than a
  // whole text here, which then comes as one piece.
  const std::size_t kPieces[] = {1, 7, 4096, 1 << 20};
  for (const std::string& area : kAreas) {
    // Alone, and among areas that read well, first, in the middle and last of a section.
    for (const std::string& areas :
         {area, area + ",\n        " + good, good + ",\n        " + area + ",\n " + good}) {
      // Where the good area also stands in the first section, number 1 is listed more than once,
      // which puts the rule of the first entry to use.
      const std::string text = R"({"format": "quorl report 1", "network": 1, "sections": [)"
                               R"({"key": "only_you", "areas": [)" +
                               areas + R"(]}, {"key": "only_clients", "areas": [)" + good + "]}]}";
      // Names kept and the text whole: the digests below must equal this, a fault and its offset
      // included.
      const std::string careful = read(text, AreaNames::kKept, 0);
      EXPECT_EQ(read(text, AreaNames::kLeftOut, 0), careful) << text;
      // What each place was named and each number's first entry carried, read the careful
      // way from the whole report.
      std::string careful_again;
      try {
        PreviousReport report = ReadReportJson(text);
        std::unordered_map<std::int32_t, std::uint64_t> first_hash;
        for (std::size_t place = 0; place < report.areas.size(); ++place) {
          // try_emplace leaves a number already there alone, so the hash of its first entry
          // stands, as in the node lists of ReadAgain.
          first_hash.try_emplace(report.areas[place].number(), report.areas[place].node_hash());
        }
        for (std::size_t place = 0; place < report.areas.size(); ++place) {
          careful_again += std::string(report.NameAt(place)) + "/" +
                           std::to_string(first_hash[report.areas[place].number()]) + " ";
        }
      } catch (const JsonError& error) {
        careful_again = std::string(error.what()) + " at " + std::to_string(error.offset());
      }
      for (std::size_t piece : kPieces) {
        EXPECT_EQ(read(text, AreaNames::kLeftOut, piece), careful)
            << text << " in pieces of " << piece;
        EXPECT_EQ(read_again(text, piece), careful_again) << text << " in pieces of " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace report
