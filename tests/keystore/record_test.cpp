/*
 * Tests the keystore record text format. serialize_keystore writes one compact JSON object with
 * six members in a fixed order. parse_keystore reads it back into Keystore and also accepts
 * members in any order, a six-element array, free white space, escaped keys and unknown members.
 * Refusals are checked by exact message, each giving a 1-based line and a column that counts
 * characters read on that line, so any change to wording or position fails here.
 * serialize_string_list and parse_string_list are a similar pair for a plain array of names.
 */
#include "keystore/record.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvane::keystore {
namespace {

// A compact raw record, as seal_secret writes one (256 characters).
const std::string kRaw =
    R"({"v":2,"salt":"b55c9bbc0835b7b05e4fd39ff1649811","nonce":"814cadd9e7068b3d759fa83e",)"
    R"("ct":"30ea160508da13110284e895e4e1ac5fc399bfa17bc066f6192a053c6ca321f19b5cf7985e4c4a145389a9c48702c076",)"
    R"("kind":"raw","address":"0x2c7536E3605D9C16a7a3D7b1898e529396a65c23"})";

// The same record as kRaw, built field by field in declaration order: v, salt, nonce, ct, kind,
// address.
Keystore raw_record() {
  return Keystore{2,
                  "b55c9bbc0835b7b05e4fd39ff1649811",
                  "814cadd9e7068b3d759fa83e",
                  "30ea160508da13110284e895e4e1ac5fc399bfa17bc066f6192a053c6ca321f19b5cf7985e4c4a145389a9c48702c076",
                  "raw",
                  "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23"};
}

// The other five members as empty strings, so only v varies. Empty strings are accepted as field
// values.
constexpr const char* kRest = R"("salt":"","nonce":"","ct":"","kind":"","address":"")";

// The v text is inserted unquoted, so any JSON token can be tried. For example, with_v("2") yields
// {"v":2,"salt":"",...}.
std::string with_v(const std::string& v) { return R"({"v":)" + v + "," + kRest + "}"; }

TEST(Record, WritesTheCompactForm) {
  // Compact means no white space and members in the fixed order.
  EXPECT_EQ(serialize_keystore(raw_record()), kRaw);
  EXPECT_EQ(kRaw.size(), 256u);
  // v at the top of its 0 to 255 range, with strings holding a quote, a backslash, a newline, a
  // control byte, and bytes at or above 0x7f.
  Keystore odd{255, "a\"b", "c\\d", "e\nf", "\x01", "\xc3\xa9\x7f"};
  EXPECT_EQ(serialize_keystore(odd),
            "{\"v\":255,\"salt\":\"a\\\"b\",\"nonce\":\"c\\\\d\",\"ct\":\"e\\nf\",\"kind\":\"\\u0001\",\"address\":"
            "\"\xc3\xa9\x7f\"}");
  // Parsing the written text must restore the exact values.
  auto back = parse_keystore(serialize_keystore(odd));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, odd);
}

TEST(Record, ReadsEveryAcceptedForm) {
  const std::string reversed =
      R"({"address":"0x2c7536E3605D9C16a7a3D7b1898e529396a65c23","kind":"raw",)"
      R"("ct":"30ea160508da13110284e895e4e1ac5fc399bfa17bc066f6192a053c6ca321f19b5cf7985e4c4a145389a9c48702c076",)"
      R"("nonce":"814cadd9e7068b3d759fa83e","salt":"b55c9bbc0835b7b05e4fd39ff1649811","v":2})";
  std::string spaced;
  // Adds space, newline, tab and carriage return after each brace, comma and colon, and a newline
  // before the closing brace. kRaw's strings contain none of these characters, so only the
  // structure gets spaced.
  for (char c : kRaw) {
    if (c == '{' || c == ',' || c == ':') {
      spaced += c;
      spaced += " \n\t\r ";
    } else if (c == '}') {
      spaced += "\n}";
    } else {
      spaced += c;
    }
  }
  // The array form gives the six fields by position, in declaration order.
  const std::string array_form =
      R"([2,"b55c9bbc0835b7b05e4fd39ff1649811","814cadd9e7068b3d759fa83e",)"
      R"("30ea160508da13110284e895e4e1ac5fc399bfa17bc066f6192a053c6ca321f19b5cf7985e4c4a145389a9c48702c076",)"
      R"("raw","0x2c7536E3605D9C16a7a3D7b1898e529396a65c23"])";
  std::string escaped_key = kRaw;
  // Index 2 is the v inside the first key's quotes. A key name's escapes must be decoded before it
  // is matched.
  escaped_key.replace(2, 1, "\\u0076");  // "v" written as an escape
  const std::string inputs[] = {
      kRaw, reversed, spaced, array_form, " \n" + kRaw + "\n", kRaw + "\r\n", escaped_key,
      // Other members are skipped wherever they stand, however often, whatever they hold.
      R"({"x":1,"v":2,"x":[{"a":[null,true,{"b":-1.5e3}]}],"salt":"b55c9bbc0835b7b05e4fd39ff1649811",)"
      R"("nonce":"814cadd9e7068b3d759fa83e","V":"no","ct":"30ea160508da13110284e895e4e1ac5fc399bfa17bc066f6192a053c6ca321f19b5cf7985e4c4a145389a9c48702c076",)"
      R"("kind":"raw","address":"0x2c7536E3605D9C16a7a3D7b1898e529396a65c23","y":{}})",
  };
  // Every accepted form must give exactly the same record.
  for (const auto& text : inputs) {
    auto r = parse_keystore(text);
    ASSERT_TRUE(r.has_value()) << text << "\n" << r.error();
    EXPECT_EQ(*r, raw_record()) << text;
  }
}

TEST(Record, VersionRange) {
  // Any integer from 0 to 255 is accepted for v.
  for (int v : {0, 7, 255}) {
    auto r = parse_keystore(with_v(std::to_string(v)));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->v, v);
  }
  auto empty_texts = parse_keystore(with_v("2"));
  ASSERT_TRUE(empty_texts.has_value());
  EXPECT_EQ(*empty_texts, (Keystore{2, "", "", "", "", ""}));
}

TEST(Record, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string u8 = "an integer from 0 to 255";
  // Type errors at the top level point just past the token, so "null" gives column 4. A missing
  // field is reported at the closing brace. A duplicate is reported after the key and any
  // following spaces, before its value is read, which is why unfinished texts still give that
  // error. Integers outside 0 to 255 are invalid values. Anything read as floating point,
  // including -0, 2e0 and one past the largest 64-bit unsigned value, is an invalid type. Key
  // names are case-sensitive, so "V" is skipped as unknown.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"null", "invalid type: null, expected struct Keystore at line 1 column 4"},
      {"42", "invalid type: integer `42`, expected struct Keystore at line 1 column 2"},
      {" true", "invalid type: boolean `true`, expected struct Keystore at line 1 column 5"},
      {"-7", "invalid type: integer `-7`, expected struct Keystore at line 1 column 2"},
      {"2.5", "invalid type: floating point `2.5`, expected struct Keystore at line 1 column 3"},
      {"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected struct Keystore at line 1 column 8"},
      {"x", "expected value at line 1 column 1"},
      {"\n\n  }", "expected value at line 3 column 3"},
      {"{}", "missing field `v` at line 1 column 2"},
      {"{\n}", "missing field `v` at line 2 column 1"},
      {R"({"v":2})", "missing field `salt` at line 1 column 7"},
      {R"({"v":2,"salt":"","nonce":"","ct":"","kind":""})", "missing field `address` at line 1 column 46"},
      {R"({"V":2,"salt":"","nonce":"","ct":"","kind":"","address":""})", "missing field `v` at line 1 column 59"},
      {R"({"v":2,"v":2})", "duplicate field `v` at line 1 column 10"},
      {R"({"v":2,"v"  :2})", "duplicate field `v` at line 1 column 12"},
      {R"({"v":2,"v":"not looked at")", "duplicate field `v` at line 1 column 10"},
      {R"({"salt":"","salt")", "duplicate field `salt` at line 1 column 17"},
      {"[]", "invalid length 0, expected struct Keystore with 6 elements at line 1 column 2"},
      {R"([2,"","","",""])", "invalid length 5, expected struct Keystore with 6 elements at line 1 column 15"},
      {R"([2,"","","","","",""])", "trailing characters at line 1 column 19"},
      {R"([2,"","","","","",])", "trailing comma at line 1 column 19"},
      {R"([2,"","","","","" ])x)", "trailing characters at line 1 column 20"},
      {R"([2,"","","","",""  x)", "trailing characters at line 1 column 20"},
      {with_v("256"), "invalid value: integer `256`, expected " + u8 + " at line 1 column 8"},
      {with_v("-1"), "invalid value: integer `-1`, expected " + u8 + " at line 1 column 7"},
      {with_v("2.0"), "invalid type: floating point `2.0`, expected " + u8 + " at line 1 column 8"},
      {with_v("-0"), "invalid type: floating point `-0.0`, expected " + u8 + " at line 1 column 7"},
      {with_v("2e0"), "invalid type: floating point `2.0`, expected " + u8 + " at line 1 column 8"},
      {with_v("18446744073709551615"),
       "invalid value: integer `18446744073709551615`, expected " + u8 + " at line 1 column 25"},
      {with_v("18446744073709551616"),
       "invalid type: floating point `18446744073709551616.0`, expected " + u8 + " at line 1 column 25"},
      {with_v("-9223372036854775808"),
       "invalid value: integer `-9223372036854775808`, expected " + u8 + " at line 1 column 25"},
      {with_v("\"2\""), "invalid type: string \"2\", expected " + u8 + " at line 1 column 8"},
      {with_v("null"), "invalid type: null, expected " + u8 + " at line 1 column 9"},
      {with_v("[2]"), "invalid type: sequence, expected " + u8 + " at line 1 column 5"},
      {R"({"v": {"x":1}})", "invalid type: map, expected " + u8 + " at line 1 column 6"},
      {R"({"v":2,"salt":1})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"({"v":2,"salt":{}})", "invalid type: map, expected a string at line 1 column 14"},
      {R"({"v":2,"salt":false})", "invalid type: boolean `false`, expected a string at line 1 column 19"},
      {R"([2,"",[],"","",""])", "invalid type: sequence, expected a string at line 1 column 6"},
      {kRaw + " x", "trailing characters at line 1 column 258"},
      {kRaw + "\n}", "trailing characters at line 2 column 1"},
      // Malformed JSON: the reader's own messages, at the same positions.
      {R"({"v" 2})", "expected `:` at line 1 column 6"},
      {R"({"v":2 "salt")", "expected `,` or `}` at line 1 column 8"},
      {R"({2:1})", "key must be a string at line 1 column 2"},
      {R"({"v":2,})", "trailing comma at line 1 column 8"},
      {R"({"v":2,"salt":"ab)", "EOF while parsing a string at line 1 column 17"},
      {R"({"v":02})", "invalid number at line 1 column 7"},
      {R"({"v":2,"salt":"\q"})", "invalid escape at line 1 column 17"},
      {"{\"v\":2,\"salt\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
      {R"({"v":2,"salt":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 22"},
      {R"({"v":2,"x":nul})", "expected ident at line 1 column 15"},
      {R"({"v":2,"x":1e999})", "number out of range at line 1 column 16"},
      {"{\"v\":2", "EOF while parsing an object at line 1 column 6"},
      {"[2", "EOF while parsing a list at line 1 column 2"},
      {"{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}", "recursion limit exceeded at line 1 column 133"},
  };
  // Each case must fail with exactly the listed message. In the last case the error falls on the
  // 128th '[', at column 5 + 128, because nesting depth is capped.
  for (const auto& c : cases) {
    auto r = parse_keystore(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Field texts are not checked for hex or case and are kept as decoded. The \/ escape becomes "/",
// and a surrogate pair becomes one four-byte UTF-8 sequence.
TEST(Record, FieldValuesAreTakenAsDecoded) {
  auto r = parse_keystore(R"({"v":2,"salt":"\u00e9\ud83d\ude00","nonce":"\/","ct":"0xZZ","kind":"RAW ","address":"?"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->salt, "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(r->nonce, "/");
  EXPECT_EQ(r->ct, "0xZZ");
  EXPECT_EQ(r->kind, "RAW ");
}

TEST(AccountIndexText, WritesCompactEscapedArrays) {
  const std::vector<std::string> names = {"alice", "with \"quote\"", "back\\slash", "line\nfeed", "tab\there",
                                          "\x01\x1f", "\x7f", "caf\xc3\xa9", " padded "};
  // Escaping follows the same rules as the record fields: quote, backslash and control characters
  // are escaped, and other bytes pass through.
  const std::string text = serialize_string_list(names);
  EXPECT_EQ(text,
            "[\"alice\",\"with \\\"quote\\\"\",\"back\\\\slash\",\"line\\nfeed\",\"tab\\there\",\"\\u0001\\u001f\","
            "\"\x7f\",\"caf\xc3\xa9\",\" padded \"]");
  auto back = parse_string_list(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, names);
  // One element is written with no separator.
  EXPECT_EQ(serialize_string_list({"a"}), "[\"a\"]");
}

TEST(AccountIndexText, ReadsOnlyArraysOfStrings) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> names;
  };
  // Duplicate names are accepted here, unlike duplicate record fields. Only an array whose
  // elements are all strings is read, with nothing after it.
  const Case cases[] = {
      {"[]", true, {}},
      {" \n[ \"a\" ,\t\"b\" ]\r\n", true, {"a", "b"}},
      {"[\"a\",\"a\"]", true, {"a", "a"}},
      {"{}", false, {}},
      {"1", false, {}},
      {"\"a\"", false, {}},
      {"[1]", false, {}},
      {"[\"a\",null]", false, {}},
      {"[\"a\"] x", false, {}},
      {"[\"a\"][]", false, {}},
      {"[\"a\",]", false, {}},
      {"", false, {}},
      {"[\"a\"", false, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_string_list(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // Names are compared only when parsing succeeded and success was expected.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.names) << c.text;
    }
  }
  // For an object given where an array is wanted, the type error is reported at column 0.
  EXPECT_EQ(parse_string_list("{}").error(), "invalid type: map, expected a sequence at line 1 column 0");
}

}  // namespace
}  // namespace corvane::keystore
