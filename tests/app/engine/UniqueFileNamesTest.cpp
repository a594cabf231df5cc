// Free names for a picture and its thumbnail: the next counter where something stands under a name, and no
// search at all where a name cannot be looked up, since no counter would make that name free.

#include "capture/UniqueFileNames.h"
#include "TestSupport.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>

using testsupport::TempDir;
using testsupport::WriteFile;
using zembrak::MakePicturePathsFree;
using zembrak::MoveToFreeName;

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// `folder`/SSS…S.jpg: a name longer than a file name can be.
QString TooLong(const TempDir& folder, char letter) {
    return Q(folder.path()) + QLatin1Char('/') + QString(300, QLatin1Char(letter)) + QStringLiteral(".jpg");
}

} // namespace

TEST(UniqueFileNames, APictureAndItsThumbnailShareTheFirstCounterFreeForBoth) {
    TempDir tmp{"zembrak-names"};
    WriteFile(tmp / "pic.jpg", "x");
    WriteFile(tmp / "thum-1.jpg", "x");
    QString pic = Q(tmp / "pic.jpg"), thum = Q(tmp / "thum.jpg"), why;
    EXPECT_EQ(MakePicturePathsFree(pic, thum, {}, 0, &why), 2);
    EXPECT_EQ(pic, Q(tmp / "pic-2.jpg"));
    EXPECT_EQ(thum, Q(tmp / "thum-2.jpg"));
    EXPECT_TRUE(why.isEmpty());
}

// A RAW+JPEG press: the RAW file's name taken (in the upload folder) moves all three names on together.
TEST(UniqueFileNames, EveryFileOfAPressSharesTheFirstCounterFreeForAll) {
    TempDir tmp{"zembrak-names"};
    TempDir upload{"zembrak-names-upload"};
    WriteFile(upload / "pic.dng", "x");
    WriteFile(tmp / "thum-1.jpg", "x");
    QStringList paths{Q(tmp / "pic.jpg"), Q(tmp / "thum.jpg"), Q(tmp / "pic.dng")};
    QString why;
    EXPECT_EQ(zembrak::MakePressPathsFree(paths, {Q(upload.path())}, 0, &why), 2);
    EXPECT_EQ(paths, (QStringList{Q(tmp / "pic-2.jpg"), Q(tmp / "thum-2.jpg"), Q(tmp / "pic-2.dng")}));
    EXPECT_TRUE(why.isEmpty());
}

TEST(UniqueFileNames, ANameThatCannotBeLookedUpEndsTheSearchAtOnceAndSaysWhy) {
    // A camera's date text of a few hundred characters makes a name longer than a file name can be; a folder on
    // the way that is a file is another such name. Before, each counter up to the bound was tried, six look-ups
    // each: a second and more of the window's thread per picture, and no name in the end either way.
    TempDir tmp{"zembrak-names"};
    WriteFile(tmp / "file", "x");
    const struct {
        const char* what;
        QString pic;
        QString thum;
        const char* reason;
    } cases[] = {
        {"picture name too long", TooLong(tmp, 'S'), Q(tmp / "thum.jpg"), "too long"},
        {"thumbnail name too long", Q(tmp / "pic.jpg"), TooLong(tmp, 'M'), "too long"},
        {"a folder on the way is a file", Q(tmp / "file/pic.jpg"), Q(tmp / "file/thum.jpg"), "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString pic = c.pic, thum = c.thum, why;
        EXPECT_EQ(MakePicturePathsFree(pic, thum, {Q(tmp.path())}, 0, &why), -1);
        EXPECT_EQ(pic, c.pic) << "nothing changed";
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
    }
}

TEST(UniqueFileNames, AMoveToANameThatCannotBeLookedUpFailsAndKeepsTheFile) {
    TempDir tmp{"zembrak-names"};
    WriteFile(tmp / "pic.jpg", "x");
    QString movedTo, why;
    EXPECT_FALSE(MoveToFreeName(Q(tmp / "pic.jpg"), TooLong(tmp, 'S'), movedTo, &why));
    EXPECT_TRUE(why.contains(QLatin1String("too long"))) << why.toStdString();
    EXPECT_TRUE(testsupport::FileExists(tmp / "pic.jpg"));
}
