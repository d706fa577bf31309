// The kit tool's JSON documents through nlohmann-json: the strict reader
// (what is not JSON, a name given twice, nesting too deep, a fraction
// where a whole number belongs), the layout its reports have always had,
// and receipts written and read again, a receipt of today's layout among
// them.
#include <gtest/gtest.h>

#include <string>

#include "kittool/error.h"
#include "kittool/json_document.h"
#include "kittool/receipt_json.h"

using kittool::Json;
using kittool::KitToolError;
using kittool::parse_json;

namespace {

TEST(JsonDocument, ReadsWhatTheWriterWrites) {
    // The name mixes valid UTF-8, a quote, a backslash, a tab, a raw control byte and a lone 0xff
    // byte, so one string exercises escaping and replacement together.
    const std::string name = "caf\xc3\xa9 \"q\" \\ \t\x01 \xff";
    // The list's last element is INT64_MAX, the largest value that must come back as an integer
    // rather than a double.
    const Json v = parse_json(kittool::json_text(
        {{"name", name}, {"n", {0, -12, 9223372036854775807}}, {"b", true}, {"z", nullptr}}));
    // The writer turns a byte that is not UTF-8 into U+FFFD.
    EXPECT_EQ(v["name"], "caf\xc3\xa9 \"q\" \\ \t\x01 \xef\xbf\xbd");
    // The last two arguments bound the accepted value; -12 lies within INT64_MIN..0, so it is
    // taken.
    EXPECT_EQ(kittool::integer_value(v["n"][1], "n", INT64_MIN, 0), -12);
    // An exact match at INT64_MAX shows the number went through writer and reader without passing
    // through a double, which would round it.
    EXPECT_EQ(kittool::integer_value(v["n"][2], "n", 0, INT64_MAX), 9223372036854775807);
    EXPECT_EQ(v["b"], true);
    EXPECT_TRUE(v["z"].is_null());
    // A missing member gives end() rather than throwing or inserting, because the document is
    // const.
    EXPECT_EQ(v.find("absent"), v.end());
}

TEST(JsonDocument, StringsAreAlwaysValid) {
    // Whatever bytes a name holds, the output is JSON and reads back as
    // the name, with U+FFFD for each piece that is not UTF-8.
    struct Case {
        // text is what goes into the writer, read_back what the reader must return for it.
        std::string text, read_back;
    };
    const std::string r = "\xef\xbf\xbd";  // U+FFFD
    const Case cases[] = {
        {"plain", "plain"},
        {"q\"b\\", "q\"b\\"},
        {"\n\r\t\x01\x7f", "\n\r\t\x01\x7f"},
        {"caf\u00E9 \u2500 \U0001F600", "caf\u00E9 \u2500 \U0001F600"},
        {"caf\xe9", "caf" + r},                // a code page byte on its own
        {"\xc0\xaf", r + r},                   // an overlong "/"
        {"\xed\xa0\x80", r + r + r},           // a surrogate
        {"\xe2\x94", r},                       // cut short
    };
    // Each case is written inside an object and then parsed again, so a failure means either the
    // writer produced invalid JSON or the bytes changed.
    for (const Case& c : cases) {
        // The raw bytes label any failure, since several cases differ only in invisible bytes.
        SCOPED_TRACE(c.text);
        const std::string text = kittool::json_text(Json{{"name", c.text}});
        EXPECT_EQ(parse_json(text)["name"], c.read_back) << text;
    }
}

TEST(JsonDocument, DecodesSurrogatePairs) {
    EXPECT_EQ(parse_json("\"\\ud83d\\ude00\\u00e9\""), "\xf0\x9f\x98\x80\xc3\xa9");
}

TEST(JsonDocument, RefusesWhatIsNotJson) {
    // One level past the limit, opening and closing brackets balanced, so depth alone is what gets
    // refused.
    const std::string deep = std::string(kittool::kMaxJsonDepth + 1, '[') + std::string(kittool::kMaxJsonDepth + 1, ']');
    const std::string cases[] = {
        "",                                // nothing
        "{\"a\": 1,}",                     // trailing comma
        "{\"a\": 1} x",                    // text after the value
        "{\"a\": 1, \"a\": 2}",            // a name twice
        "[{\"f\": {\"a\": [], \"a\": 1}}]",  // a name twice, deeper down
        "[01]",                            // a leading zero
        "\"\\ud800\"",                     // a lone surrogate
        "\"a\nb\"",                        // a raw control character
        "\"\\x\"",                         // an unknown escape
        "\"\xff\"",                        // a byte that is not UTF-8
        "\"open",                          // unterminated
        "[tru]",                           // a broken word
        "[1e400]",                         // a number no double holds
        "{\"files\": [44444e4444]}",       // the same where a receipt's files are taken
        deep,                              // too deep
    };
    // Every case must raise KitToolError itself; an exception of another type escaping the reader
    // fails the case.
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)parse_json(text), KitToolError);
    }
    // Exactly kMaxJsonDepth levels is accepted, so the limit is inclusive.
    const std::string deepest = std::string(kittool::kMaxJsonDepth, '[') + std::string(kittool::kMaxJsonDepth, ']');
    EXPECT_NO_THROW((void)parse_json(deepest));
}

TEST(JsonDocument, WholeNumbersWhereWholeNumbersBelong) {
    struct Case {
        const char* json;
        bool taken;
    };
    // 1.0 and 1e3 are refused even though their values are whole; a number written with a fraction
    // or an exponent does not count as a whole number here.
    const Case cases[] = {
        {"{\"n\": 7}", true},
        {"{\"n\": 9223372036854775807}", true},
        {"{\"n\": 9223372036854775808}", false},   // past 64-bit signed
        {"{\"n\": 99999999999999999999}", false},  // past 64-bit unsigned: a double
        {"{\"n\": 1.5}", false},
        {"{\"n\": 1.0}", false},
        {"{\"n\": 1e3}", false},
        {"{\"n\": -1}", false},  // below the range asked for
        {"{\"n\": \"7\"}", false},
        {"{\"n\": true}", false},
        {"{\"n\": null}", false},  // as missing
        {"{}", false},
    };
    // integer_member is called without bounds, and -1 is refused, so the range it checks by
    // default starts at zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Json j = parse_json(c.json);
        if (c.taken) EXPECT_NO_THROW((void)kittool::integer_member(j, "n"));
        else EXPECT_THROW((void)kittool::integer_member(j, "n"), KitToolError);
    }
}

// By default each top-level member gets its own line, and objects and plain lists stay inline. A
// list of objects puts one object on each line, indenting further for lists nested in them.
// strings_apart breaks string lists one item per line, and run_on names members kept on the
// previous member's line. Every text ends with a newline.
TEST(JsonDocument, LayoutOfTheReports) {
    struct Case {
        const char* name;
        Json document;
        kittool::JsonLayout layout;
        std::string text;
    };
    const Case cases[] = {
        {"members a line, objects and plain lists inline",
         {{"a", 1}, {"o", {{"x", "y"}, {"n", nullptr}}}, {"l", {"p", "q"}}, {"e", Json::array()}},
         {},
         "{\n  \"a\": 1,\n  \"o\": {\"x\": \"y\", \"n\": null},\n  \"l\": [\"p\", \"q\"],\n  \"e\": []\n}\n"},
        {"objects in a list one a line, and a list in them deeper",
         {{"l", {{{"k", 1}, {"in", {{{"m", 2}}}}}, {{"k", 3}, {"in", Json::array()}}}}},
         {},
         "{\n  \"l\": [\n    {\"k\": 1, \"in\": [\n      {\"m\": 2}\n    ]},\n    {\"k\": 3, \"in\": []}\n  ]\n}\n"},
        {"strings apart, counts run on",
         {{"l", {"p", "q"}}, {"c", 1}, {"d", 2}, {"e", 3}},
         {.strings_apart = true, .run_on = {"d", "e"}},
         "{\n  \"l\": [\n    \"p\",\n    \"q\"\n  ],\n  \"c\": 1, \"d\": 2, \"e\": 3\n}\n"},
        {"an empty object", Json::object(), {}, "{}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(kittool::json_text(c.document, c.layout), c.text) << c.name;
}

// A receipt as the kit tool has written them so far.
const std::string kTodaysReceipt =
    "{\n"
    "  \"format\": \"kittool-receipt 1\",\n"
    "  \"destination\": \"/tmp/jr/d2\",\n"
    "  \"kit\": {\"prefix\": \"DEMO\", \"type\": \"Test\", \"licensee\": \"Tester\", \"name\": \"v1\", "
    "\"catalog_sha256\": \"3177863d1f6de136991f6accc23b0c84ae63b767369d38a4973ba0f49f7e0c8d\"},\n"
    "  \"source\": \"out\",\n"
    "  \"date\": \"2026-12-13T08:23:03Z\",\n"
    "  \"packages\": [\n"
    "    {\"name\": \"Main\", \"path\": \"APP\"}\n"
    "  ],\n"
    "  \"directories\": [\"APP\"],\n"
    "  \"files\": [\n"
    "    {\"path\": \"APP/A.TXT\", \"size\": 2, \"sha256\": "
    "\"87428fc522803d31065e7bce3cf03fe475096631e5e07bbd7a0fde60c4cf25c7\", \"mode\": 292, \"device\": 65024, "
    "\"inode\": 10953734, \"mtime_ns\": 1797150183423711727, \"ctime_ns\": 1797150183467495821},\n"
    "    {\"path\": \"APP/B.TXT\", \"size\": 3, \"sha256\": "
    "\"a81c31ac62620b9215a14ff00544cb07a55b765594f3ab3be77e70923ae27cf1\", \"mode\": 292, \"device\": -2, "
    "\"inode\": 10953746, \"mtime_ns\": 1797150183423989227, \"ctime_ns\": 1797150183467495821}\n"
    "  ]\n"
    "}\n";

// The receipt must read and then be written back byte for byte, so layout as well as content is
// fixed by this test.
TEST(ReceiptJson, TodaysReceiptReadsAndWritesBackTheSame) {
    const kittool::Receipt r = kittool::parse_receipt(kTodaysReceipt);
    EXPECT_EQ(r.destination, "/tmp/jr/d2");
    EXPECT_EQ(r.kit.prefix, "DEMO");
    EXPECT_EQ(r.kit.name, "v1");
    EXPECT_EQ(r.date, "2026-12-13T08:23:03Z");
    ASSERT_EQ(r.packages.size(), 1u);
    EXPECT_EQ(r.packages[0].path, "APP");
    EXPECT_EQ(r.directories, std::vector<std::string>{"APP"});
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[1].path, "APP/B.TXT");
    EXPECT_EQ(r.files[1].size, 3);
    // 292 in the text is 0444 in octal.
    EXPECT_EQ(r.files[1].mode, 0444u);
    EXPECT_EQ(r.files[1].signature.size, 3);
    // A device number past 2^63 is held as a negative number.
    EXPECT_EQ(r.files[1].signature.device, 0xFFFFFFFFFFFFFFFEu);
    EXPECT_EQ(r.files[0].signature.ctime_ns, 1797150183467495821);
    // bytes() matches the sum of the file sizes, 2 + 3.
    EXPECT_EQ(r.bytes(), 5);
    EXPECT_EQ(kittool::receipt_json(r), kTodaysReceipt);
}

// kTodaysReceipt with `from` replaced by `to`.
std::string edited(const std::string& from, const std::string& to) {
    // Only the first occurrence of from is replaced.
    std::string text = kTodaysReceipt;
    const std::size_t at = text.find(from);
    // If from is absent, the test fails here and the text comes back unchanged, so a mistyped edit
    // cannot pass unnoticed as an accepted receipt.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(ReceiptJson, WhatAReaderTakesAndRefuses) {
    struct Case {
        const char* name;
        std::string text;
        const char* refusal;  // nullptr: taken
    };
    // A refusal is matched as a substring of the error message. The first case leaves out the
    // kit's other fields, source, date and each file's signature members, and its files carry a
    // member with a fraction that the reader ignores.
    const Case cases[] = {
        // What only is shown, or only spares a read, may be absent.
        {"only what a run decides by",
         "{\"format\": \"kittool-receipt 1\", \"destination\": \"/d\", \"kit\": {\"prefix\": \"P\", "
         "\"catalog_sha256\": \"\"}, \"packages\": [], \"directories\": [], \"files\": [{\"path\": \"F\", "
         "\"size\": 1, \"sha256\": \"" + std::string(64, '0') + "\", \"mode\": 420, \"note\": [1.5]}]}",
         nullptr},
        {"members a later writer adds", edited("\"source\"", "\"mounts\": [{\"at\": \"X\"}], \"source\""), nullptr},
        {"a later format", edited("kittool-receipt 1", "kittool-receipt 2"), "written by a later kittool"},
        {"another format", edited("kittool-receipt 1", "kittool-receipt one"), "not a receipt"},
        {"a name twice", edited("\"source\": \"out\"", "\"source\": \"out\", \"source\": \"x\""), "given twice"},
        {"a name twice in a file", edited("\"size\": 3,", "\"size\": 3, \"size\": 4,"), "given twice"},
        {"too deep", edited("\"out\"", std::string(20, '[') + std::string(20, ']')), "nested"},
        {"a size with a fraction", edited("\"size\": 3,", "\"size\": 3.0,"), "whole number"},
        {"a negative size", edited("\"size\": 3,", "\"size\": -3,"), "out of range"},
        {"a size as text", edited("\"size\": 3,", "\"size\": \"3\","), "whole number"},
        {"an inode past 64 bits", edited("10953746", "18446744073709551616"), "whole number"},
        {"a path that climbs", edited("APP/B.TXT", "APP/../../B.TXT"), "not a plain path"},
        {"an absolute path", edited("APP/B.TXT", "/etc/B.TXT"), "not a plain path"},
        {"a directory that climbs", edited("[\"APP\"]", "[\"..\"]"), "not a plain path"},
        {"a short digest", edited("a81c31ac", ""), "not a SHA-256"},
        {"a relative destination", edited("/tmp/jr/d2", "tmp/jr/d2"), "not absolute"},
        {"no files", edited("\"files\"", "\"filez\""), "\"files\" is missing"},
        {"directories not a list", edited("[\"APP\"]", "{\"APP\": 1}"), "\"directories\" is not an array"},
        {"a file not an object", edited("\"files\": [\n", "\"files\": [\n    7,\n"), "not an object"},
        {"no prefix", edited("\"prefix\"", "\"prefixes\""), "\"prefix\" is missing"},
        {"not JSON", kTodaysReceipt.substr(0, 300), "not valid JSON at byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW((void)kittool::parse_receipt(c.text)) << c.text;
            continue;
        }
        // A receipt that parses when it should be refused is reported with its full text.
        try {
            (void)kittool::parse_receipt(c.text);
            ADD_FAILURE() << "taken:\n" << c.text;
        } catch (const KitToolError& e) {
            // Only part of the message is checked, so wording around it may change.
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

TEST(ReceiptJson, RoundTrips) {
    // The strings hold a quote, a backslash, a tab and a control byte, so every text field of the
    // receipt goes through escaping.
    kittool::Receipt r;
    r.destination = "/opt/caf\xc3\xa9 \"x\"";
    r.kit = {"P-1", "T\\", "L\t", "K\x01", std::string(64, 'a')};
    // The first package has an empty path, checked at the end to survive the round trip.
    r.packages = {{"Main", ""}, {"Extra", "opt/x"}};
    r.directories = {"opt", "opt/x"};
    kittool::ReceiptFile f;
    f.path = "opt/x/F";
    f.size = 1;
    f.sha256 = std::string(64, 'b');
    f.mode = 0755;
    // One signature member is negative, so a value written with a minus sign must also come back
    // the same.
    f.signature = {1, 2, 1, -3, 4};
    r.files = {f};
    // Writing and parsing the result covers both directions in one step.
    const kittool::Receipt back = kittool::parse_receipt(kittool::receipt_json(r));
    // The two written texts are compared rather than the structs, so every field is covered
    // without needing equality on Receipt.
    EXPECT_EQ(kittool::receipt_json(back), kittool::receipt_json(r));
    // The licensee is the third value in the kit initializer, and its tab must come back
    // unescaped.
    EXPECT_EQ(back.kit.licensee, "L\t");
    EXPECT_EQ(back.files[0].signature, f.signature);
    // An empty path must be kept as empty, not dropped or refused.
    EXPECT_EQ(back.packages[0].path, "");
}

}  // namespace
