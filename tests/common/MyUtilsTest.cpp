#include "common/MyUtils.h"
#include "CaseNames.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::TempDir;
using namespace zembrak;

namespace {

// Runs each case inside a fresh folder that is the current directory, and restores the old one afterwards.
class InTempDir : public testing::Test {
protected:
    void SetUp() override {
        char* old = getcwd(nullptr, 0);
        ASSERT_NE(old, nullptr);
        mOld = old;
        free(old);
        char* real = realpath(mDir.path().c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        mHere = real;
        free(real);
        ASSERT_EQ(chdir(mHere.c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(mOld.c_str()), 0); }

    std::string Parent() const { return mHere.substr(0, mHere.find_last_of('/')); }

    TempDir mDir;
    std::string mOld;
    std::string mHere;
};

const std::string kUntouched = "untouched";

// Cases whose expectation depends on the current folder spell it as "@".
struct AbsoluteCase {
    const char* in;
    const char* out; // nullptr: refused
};

void PrintTo(const AbsoluteCase& c, std::ostream* os) {
    *os << "[" << CaseName(c.in) << "]";
}

class GetAbsoultePathCases : public InTempDir, public testing::WithParamInterface<AbsoluteCase> {};

TEST_P(GetAbsoultePathCases, Standardised) {
    const AbsoluteCase& c = GetParam();
    std::string out = kUntouched;
    std::string input(c.in);
    if (c.out == nullptr) {
        EXPECT_FALSE(GetAbsoultePath(out, input));
        EXPECT_EQ(out, kUntouched);
        return;
    }
    std::string expected(c.out);
    if (expected.rfind("@@", 0) == 0)
        expected = Parent() + expected.substr(2);
    else if (expected.rfind("@", 0) == 0)
        expected = mHere + expected.substr(1);
    ASSERT_TRUE(GetAbsoultePath(out, input));
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, GetAbsoultePathCases,
                         testing::Values(AbsoluteCase{"missing/file.jpg", "@/missing/file.jpg"}, AbsoluteCase{".", "@"},
                                         AbsoluteCase{"..", "@@"}, AbsoluteCase{"a/../b", "@/b"},
                                         AbsoluteCase{"./a//b/", "@/a/b"}, AbsoluteCase{"a/b/../../..", "@@"},
                                         AbsoluteCase{"/x/./y/../z", "/x/z"}, AbsoluteCase{"/x//y///", "/x/y"},
                                         AbsoluteCase{"/", "/"}, AbsoluteCase{"/..", "/"},
                                         AbsoluteCase{"/../../a", "/a"},
                                         AbsoluteCase{"f\xc3\xb6t\xc3\xb6", "@/f\xc3\xb6t\xc3\xb6"},
                                         AbsoluteCase{"~/x", "@/~/x"}, AbsoluteCase{"", nullptr}));

TEST_F(InTempDir, GetAbsoultePathRefusesInnerNul) {
    std::string out = kUntouched;
    EXPECT_FALSE(GetAbsoultePath(out, std::string("a\0b", 3)));
    EXPECT_EQ(out, kUntouched);
}

TEST_F(InTempDir, DotDotIsResolvedOnTheTextNotThroughSymbolicLinks) {
    ASSERT_EQ(mkdir("real", 0700), 0);
    ASSERT_EQ(mkdir("real/inner", 0700), 0);
    ASSERT_EQ(symlink("real/inner", "link"), 0);
    std::string out;
    ASSERT_TRUE(GetAbsoultePath(out, "link/.."));
    EXPECT_EQ(out, mHere);
}

struct CompareCase {
    const char* a;
    const char* b;
    bool same;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << "[" << CaseName(c.a) << "]-[" << CaseName(c.b) << "]";
}

class ComparePathsCases : public InTempDir, public testing::WithParamInterface<CompareCase> {};

TEST_P(ComparePathsCases, Compared) {
    const CompareCase& c = GetParam();
    bool same = !c.same;
    ASSERT_TRUE(ComparePaths(same, c.a, c.b));
    EXPECT_EQ(same, c.same);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ComparePathsCases,
                         testing::Values(CompareCase{"x/./y", "x/y", true}, CompareCase{"/tmp/a", "/tmp/A", false},
                                         CompareCase{"a/../b", "./b", true}, CompareCase{"photos/", "photos", true},
                                         CompareCase{"a", "b", false},
                                         // U+00E9 precomposed against "e" with a combining acute accent.
                                         CompareCase{"caf\xc3\xa9", "cafe\xcc\x81", true},
                                         CompareCase{"caf\xc3\xa9", "cafe", false},
                                         CompareCase{"raw\xff", "raw\xff", true},
                                         CompareCase{"raw\xff", "raw\xfe", false}));

TEST_F(InTempDir, ComparePathsAgreesWithTheCurrentFolder) {
    bool same = false;
    ASSERT_TRUE(ComparePaths(same, "x", mHere + "/x"));
    EXPECT_TRUE(same);
}

TEST_F(InTempDir, ComparePathsFailsWhenEitherPathCannotBeMadeAbsolute) {
    bool same = true;
    EXPECT_FALSE(ComparePaths(same, "", "a"));
    EXPECT_FALSE(ComparePaths(same, "a", ""));
    EXPECT_TRUE(same);
    same = false;
    EXPECT_FALSE(ComparePaths(same, "", ""));
    EXPECT_FALSE(same);
}

TEST_F(InTempDir, IsDirectoryFollowsSymbolicLinks) {
    testsupport::WriteFile("file.txt", "x");
    ASSERT_EQ(mkdir("folder", 0700), 0);
    ASSERT_EQ(symlink("folder", "link-to-folder"), 0);
    ASSERT_EQ(symlink("file.txt", "link-to-file"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);

    struct {
        const char* path;
        bool exists;
        bool isDir;
    } cases[] = {
        {"folder", true, true},        {"file.txt", true, false},   {"link-to-folder", true, true},
        {"link-to-file", true, false}, {"missing", false, false},   {"dangling", false, false},
        {"folder/", true, true},       {"file.txt/", false, false}, {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (bool initial : {false, true}) {
            bool isDir = initial;
            EXPECT_EQ(IsDirectory(c.path, isDir), c.exists);
            EXPECT_EQ(isDir, c.exists ? c.isDir : initial);
        }
    }
}

TEST(IsValidFileName, OnlyNamesThatSurviveUtf8) {
    struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"IMG_0001.JPG", true},
        {"f\xc3\xb6t\xc3\xb6 2024-05-01.jpg", true},
        {"\xe6\x97\xa5\xe6\x9c\xac.jpg", true},
        {"\xf0\x9f\x93\xb7.jpg", true},  // a four-byte character
        {std::string("a\0b", 3), false}, // NUL
        {"photo\xff.jpg", false},        // not UTF-8
        {"\xc0\xaf", false},             // overlong form of "/"
        {"\xed\xa0\x80", false},         // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", false},     // past U+10FFFF
        {"caf\xc3", false},              // cut short
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(IsValidFileName(c.name), c.valid);
    }
}

TEST_F(InTempDir, FSRefOnlyForExistingAsciiPaths) {
    ASSERT_EQ(mkdir("folder", 0700), 0);
    ASSERT_EQ(mkdir("f\xc3\xb6lder", 0700), 0);
    ASSERT_EQ(symlink("folder", "link"), 0);
    testsupport::WriteFile("picture.jpg", "x");

    struct {
        std::string path;
        const char* resolved; // under the current folder; nullptr: refused
    } cases[] = {
        {"folder", "/folder"},
        {mHere + "/folder/", "/folder"},
        {"picture.jpg", "/picture.jpg"},
        {"link", "/folder"},
        {"./folder/../picture.jpg", "/picture.jpg"},
        {"missing", nullptr},
        {"folder/missing", nullptr},
        {"f\xc3\xb6lder", nullptr}, // exists, but is not ASCII
        {"", nullptr},
        {std::string("folder\0x", 8), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        FSRef ref{"untouched"};
        if (c.resolved == nullptr) {
            EXPECT_FALSE(MakeFSRefFromNSString(ref, c.path));
            EXPECT_EQ(ref.path, "untouched");
            continue;
        }
        ASSERT_TRUE(MakeFSRefFromNSString(ref, c.path));
        EXPECT_EQ(ref.path, mHere + c.resolved);
        EXPECT_EQ(MakeNSStringFromFSRef(ref), mHere + c.resolved);
    }
}

TEST_F(InTempDir, FSRefGivesNoPathOnceTheObjectHasGone) {
    ASSERT_EQ(mkdir("folder", 0700), 0);
    FSRef ref;
    ASSERT_TRUE(MakeFSRefFromNSString(ref, "folder"));
    ASSERT_EQ(rmdir("folder"), 0);
    EXPECT_EQ(MakeNSStringFromFSRef(ref), std::nullopt);
    EXPECT_EQ(MakeNSStringFromFSRef(FSRef{}), std::nullopt);
}

struct DoubleCase {
    const char* text;
    bool valid;
    double value;
};

void PrintTo(const DoubleCase& c, std::ostream* os) {
    *os << "[" << CaseName(c.text) << "]";
}

const DoubleCase kDoubleCases[] = {
    {"0.25", true, 0.25},  {"  0.25\t", true, 0.25}, {"\t 3 ", true, 3.0},
    {"2,5", true, 2.0},    {"1.2.3", true, 1.2},     {"12", true, 12.0},
    {".5", true, 0.5},     {"5.", true, 5.0},        {"0", true, 0.0},
    {"007.50", true, 7.5}, {"-1", false, 0},         {"+1", false, 0},
    {"1e3", false, 0},     {"12 5", false, 0},       {"abc", false, 0},
    {"", false, 0},        {"   ", false, 0},        {".", false, 0},
    {",", false, 0},       {",5", false, 0},         {"12\n", false, 0},
    {"\n12", false, 0},    {"0x10", false, 0},       {"inf", false, 0},
    {"nan", false, 0},     {"1\xc2\xa0", false, 0},  {"\xef\xbc\x91", false, 0},
};

class ValidateDoubleCases : public testing::TestWithParam<DoubleCase> {};

void ExpectParsed(const DoubleCase& c) {
    double value = -42.0;
    EXPECT_EQ(ValidateDouble(c.text, value), c.valid);
    EXPECT_EQ(value, c.valid ? c.value : -42.0);
}

TEST_P(ValidateDoubleCases, InTheCLocale) {
    ExpectParsed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Texts, ValidateDoubleCases, testing::ValuesIn(kDoubleCases));

TEST(ValidateDouble, RefusesNumbersBeyondTheRange) {
    double value = -42.0;
    EXPECT_FALSE(ValidateDouble(std::string(400, '9'), value));
    EXPECT_EQ(value, -42.0);
}

TEST(ValidateDouble, RefusesAnInnerNul) {
    double value = -42.0;
    EXPECT_FALSE(ValidateDouble(std::string("1\0"
                                            "2",
                                            3),
                                value));
    EXPECT_EQ(value, -42.0);
}

// A locale whose decimal separator is ",", either installed or built for this test with localedef.
class CommaLocale {
public:
    CommaLocale() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
            if (Use(name))
                return;
        }
        if (access("/usr/bin/localedef", X_OK) != 0 || access("/usr/share/i18n/locales/de_DE", R_OK) != 0)
            return;
        auto run = testsupport::RunProgram("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", mDir / "de_DE.UTF-8"});
        if (run.exitCode != 0)
            return;
        setenv("LOCPATH", mDir.path().c_str(), 1);
        Use("de_DE.UTF-8");
    }
    ~CommaLocale() {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    bool active() const { return mActive; }

private:
    bool Use(const char* name) {
        if (setlocale(LC_ALL, name) == nullptr)
            return false;
        mActive = localeconv()->decimal_point[0] == ',';
        if (!mActive)
            setlocale(LC_ALL, "C");
        return mActive;
    }
    TempDir mDir;
    bool mActive = false;
};

TEST(ValidateDouble, IgnoresTheProcessLocale) {
    CommaLocale locale;
    if (!locale.active())
        GTEST_SKIP() << "no locale with a decimal comma is installed and localedef cannot build one";
    // The process now parses "2,5" as 2.5 itself; the helper must still read it as 2.
    EXPECT_EQ(strtod("2,5", nullptr), 2.5);
    for (const DoubleCase& c : kDoubleCases) {
        SCOPED_TRACE(testing::PrintToString(c));
        ExpectParsed(c);
    }
}

} // namespace
