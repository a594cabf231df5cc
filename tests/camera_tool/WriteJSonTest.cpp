// The JSON text of shutter_agent: exact compact and indented layouts, key order, escaping, and the refusals that
// must leave standard output untouched.

#include "camera_tool/WriteJSon.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace shutter_agent {
namespace {

std::string Format(const Dictionary& value, bool human) {
    std::string text = "untouched";
    EXPECT_TRUE(FormatJSon(text, value, human));
    return text;
}

// Runs WriteJSon with standard output sent to a file, and returns what landed there.
std::string CaptureWriteJSon(const Dictionary& value, bool human, bool& result) {
    testsupport::TempDir dir("camtool-json");
    const std::string path = dir / "stdout";
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    result = WriteJSon(value, human);
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return testsupport::ReadFile(path);
}

Dictionary Nested(int depth) {
    Dictionary v = Dictionary::array();
    for (int i = 1; i < depth; ++i) {
        Dictionary outer = Dictionary::array();
        outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

TEST(WriteJSon, OneCameraListReadsAsFiveIndentedLines) {
    Dictionary list = Dictionary::array();
    list.push_back(Dictionary{{"icao", 5}});
    EXPECT_EQ(Format(list, true), "[\n  {\n    \"icao\" : 5\n  }\n]");
    EXPECT_EQ(Format(list, false), "[{\"icao\":5}]");
}

TEST(WriteJSon, KeysKeepTheDictionaryOrderInBothForms) {
    Dictionary picture;
    picture["icao"] = 4026531841u;
    picture["ifil"] = "IMG_0001.JPG";
    picture["9003"] = "2026:12:22 06:00:00";
    picture["0100"] = 6000;
    picture["0101"] = 4000;
    picture["isiz"] = 8300000;
    picture["flag"] = true;
    picture["none"] = nullptr;
    picture["neg"] = -3;
    picture["real"] = 0.25;
    picture["capa"] = Dictionary{1667460713, 1684368433};
    picture["empty"] = Dictionary::object();
    picture["list"] = Dictionary::array();
    EXPECT_EQ(Format(picture, false),
              "{\"icao\":4026531841,\"ifil\":\"IMG_0001.JPG\",\"9003\":\"2026:12:22 06:00:00\",\"0100\":6000,"
              "\"0101\":4000,\"isiz\":8300000,\"flag\":true,\"none\":null,\"neg\":-3,\"real\":0.25,"
              "\"capa\":[1667460713,1684368433],\"empty\":{},\"list\":[]}");
    EXPECT_EQ(Format(picture, true), "{\n"
                                     "  \"icao\" : 4026531841,\n"
                                     "  \"ifil\" : \"IMG_0001.JPG\",\n"
                                     "  \"9003\" : \"2026:12:22 06:00:00\",\n"
                                     "  \"0100\" : 6000,\n"
                                     "  \"0101\" : 4000,\n"
                                     "  \"isiz\" : 8300000,\n"
                                     "  \"flag\" : true,\n"
                                     "  \"none\" : null,\n"
                                     "  \"neg\" : -3,\n"
                                     "  \"real\" : 0.25,\n"
                                     "  \"capa\" : [\n"
                                     "    1667460713,\n"
                                     "    1684368433\n"
                                     "  ],\n"
                                     "  \"empty\" : {},\n"
                                     "  \"list\" : []\n"
                                     "}");
}

TEST(WriteJSon, NestedContainersIndentTwoSpacesPerLevel) {
    Dictionary doc = Dictionary::array();
    doc.push_back(Dictionary{{"data", Dictionary::array({Dictionary{{"icao", 7}, {"thum", 8}}})}});
    EXPECT_EQ(Format(doc, true), "[\n"
                                 "  {\n"
                                 "    \"data\" : [\n"
                                 "      {\n"
                                 "        \"icao\" : 7,\n"
                                 "        \"thum\" : 8\n"
                                 "      }\n"
                                 "    ]\n"
                                 "  }\n"
                                 "]");
    EXPECT_EQ(Format(Dictionary::array(), true), "[]");
    EXPECT_EQ(Format(Dictionary::object(), false), "{}");
}

TEST(WriteJSon, EscapesExactlyTheListedCharacters) {
    struct Row {
        std::string text;
        std::string json;
    };
    const Row rows[] = {
        {"plain name", "\"plain name\""},
        {"say \"cheese\"", "\"say \\\"cheese\\\"\""},
        {"C:\\DCIM", "\"C:\\\\DCIM\""},
        {"a\tb", "\"a\\tb\""},
        {"a\nb\rc", "\"a\\nb\\rc\""},
        {"\b\f", "\"\\b\\f\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {std::string("nul\0here", 8), "\"nul\\u0000here\""},
        {"100% / 50%", "\"100% / 50%\""},
        {"\x7f", "\"\x7f\""},
        {"Zürich ✓", "\"Zürich ✓\""},
    };
    for (const Row& row : rows) {
        Dictionary doc = Dictionary::array({row.text});
        EXPECT_EQ(Format(doc, false), "[" + row.json + "]") << row.json;
        // Keys are strings and escape the same way.
        Dictionary obj = Dictionary::object();
        obj[row.text] = 1;
        EXPECT_EQ(Format(obj, false), "{" + row.json + ":1}") << row.json;
        // Whatever was escaped reads back as the text it came from.
        EXPECT_EQ(nlohmann::json::parse(Format(doc, true))[0].get<std::string>(), row.text);
    }
}

TEST(WriteJSon, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    struct Row {
        std::string text;
        std::string json;
    };
    const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
    const Row rows[] = {
        {"IMG_\xff.JPG", "\"IMG_" + bad + ".JPG\""},
        {"\xc0\xaf", "\"" + bad + bad + "\""},                     // an overlong "/"
        {"\xed\xa0\x80", "\"" + bad + bad + bad + "\""},           // a surrogate
        {"cut \xe2\x82", "\"cut " + bad + bad + "\""},             // a sequence cut short
        {"\xf4\x90\x80\x80", "\"" + bad + bad + bad + bad + "\""}, // above U+10FFFF
        {"\xf0\x9f\x93\xb7 \"", "\"\xf0\x9f\x93\xb7 \\\"\""},      // a valid four-byte sequence stays
    };
    for (const Row& row : rows) {
        const std::string text = Format(Dictionary::array({row.text}), false);
        EXPECT_EQ(text, "[" + row.json + "]");
        EXPECT_NO_THROW(nlohmann::json::parse(text)) << text;
    }
}

TEST(WriteJSon, RefusesDocumentsItCannotExpress) {
    EXPECT_NO_THROW(nlohmann::json::parse(Format(Nested(kMaxJSonDepth), false)));
    const Dictionary refused[] = {
        Nested(kMaxJSonDepth + 1),
        Dictionary::array({std::numeric_limits<double>::quiet_NaN()}),
        Dictionary::object({{"x", std::numeric_limits<double>::infinity()}}),
        Dictionary::array({Dictionary::binary({1, 2, 3})}),
    };
    for (const Dictionary& doc : refused) {
        std::string text = "untouched";
        EXPECT_FALSE(FormatJSon(text, doc, true));
        EXPECT_EQ(text, "untouched");
    }
}

TEST(WriteJSon, WritesTheDocumentWithoutLineEndOrNothingAtAll) {
    bool ok = false;
    Dictionary list = Dictionary::array({Dictionary{{"icao", 5}, {"ifil", "Cam"}}});
    EXPECT_EQ(CaptureWriteJSon(list, false, ok), "[{\"icao\":5,\"ifil\":\"Cam\"}]");
    EXPECT_TRUE(ok);

    // A refusal deep inside the document must not leave its first part on standard output.
    Dictionary deep = Dictionary::array({Dictionary{{"icao", 5}}, Nested(kMaxJSonDepth)});
    EXPECT_EQ(CaptureWriteJSon(deep, true, ok), "");
    EXPECT_FALSE(ok);
}

} // namespace
} // namespace shutter_agent
