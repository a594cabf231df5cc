// The camera access layer on real libgphoto2 with the simulated camera: listing, taking, downloading, deleting,
// the fault switches, pictures that live only in the camera's RAM, and the file rules of downloads.
#include <filesystem>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CameraAccessSupport.h"
#include "camera_tool/HandleRegistry.h"
#include "common/FileUtils.h"
#include "common/PictureHeader.h"

namespace camtest {
namespace {

using testsupport::FileExists;
using testsupport::FolderEntries;
using testsupport::ReadFile;

// "YYYY:MM:DD HH:MM:SS"
bool isExifDate(const std::string& text) {
    const std::string shape = "dddd:dd:dd dd:dd:dd";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

PictureHeader headerOf(const std::string& path) {
    const std::string bytes = ReadFile(path);
    PictureHeader header;
    ReadPictureHeader(
        [&](std::uint64_t offset, std::uint64_t size, std::string& out) {
            out = offset < bytes.size() ? bytes.substr(size_t(offset), size_t(size)) : std::string();
            return true;
        },
        header);
    return header;
}

FSRef folderRef(const std::string& path) {
    FSRef r;
    EXPECT_TRUE(MakeFSRefFromNSString(r, path)) << path;
    return r;
}

TEST_F(CameraAccessTest, NoSimulatorAndNoCameraGivesAnEmptyDeviceList) {
    // Real USB cameras would be listed too; a test machine has none.
    auto s = service(0);
    ICAObject list = 0;
    ASSERT_TRUE(MyICA_GetDeviceList(*s, list));
    auto dict = MyICA_GetObjectProperties(*s, list);
    ASSERT_TRUE(dict);
    EXPECT_EQ((*dict)[kICADevicesKey], ICADictionary::array());
}

TEST_F(CameraAccessTest, TwoCamerasWithTheSameNameKeepTheirOwnHandlesAcrossProcesses) {
    std::vector<ICAObject> first;
    {
        auto s = service(2);
        first = cameras(*s);
        ASSERT_EQ(first.size(), 2u);
        EXPECT_NE(first[0], first[1]);
        for (ICAObject camera : first) {
            EXPECT_TRUE(MyICA_IsDeviceCamera(*s, camera));
            auto dict = MyICA_GetObjectProperties(*s, camera);
            ASSERT_TRUE(dict);
            EXPECT_EQ(MyICA_GetCameraName(*dict), kSimulatedCameraModel);
            EXPECT_TRUE(MyICA_CanCameraCaptureNewImage(*dict));
            EXPECT_TRUE(MyICA_CanCameraDeleteImage(*dict));
            EXPECT_EQ((*dict)[kICACapabilitiesKey][0], 0x63636e69); // 'ccni'
            EXPECT_EQ((*dict)[kICADataKey], ICADictionary::array());
        }
    }
    auto again = service(2);
    EXPECT_EQ(cameras(*again), first);
}

TEST_F(CameraAccessTest, CameraDictionaryKeepsItsKeyOrderAndTellsTheSerialNumber) {
    configure(1, "serial = SIM-42\n");
    auto s = service(1);
    auto dict = MyICA_GetObjectProperties(*s, cameras(*s).at(0));
    ASSERT_TRUE(dict);
    std::vector<std::string> keys;
    for (auto it = dict->begin(); it != dict->end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"icao", "ifil", "capa", "port", "sern", "batt", "stor", "data"}));
    EXPECT_EQ((*dict)[kICASerialNumberKey], "SIM-42");
    EXPECT_EQ((*dict)[kICAPortKey], "disk:" + cameraFolder(1));
}

TEST_F(CameraAccessTest, TakePictureAnnouncesThePictureWithItsDateAndSize) {
    auto s = service(1);
    const ICAObject camera = cameras(*s).at(0);
    auto result = take(*s, camera);
    ASSERT_TRUE(result.accepted);
    ASSERT_TRUE(result.announced);
    ASSERT_TRUE(result.picture);
    const auto& p = *result.picture;
    EXPECT_EQ(p.mci()->objCamera(), camera);
    EXPECT_NE(p.objPicture(), 0u);
    EXPECT_NE(p.objThumb(), 0u);
    EXPECT_NE(p.objThumb(), p.objPicture());
    EXPECT_EQ(p.strDevFileName(), "IMG_0001.JPG");
    EXPECT_EQ(p.picWidth(), 1200);
    EXPECT_EQ(p.picHeight(), 800);
    EXPECT_TRUE(isExifDate(p.strDateOriginal())) << p.strDateOriginal();
    // The capture target was switched to the memory card: the picture is in the camera's storage folder.
    const std::string onCard = cameraFolder(1) + "/DCIM/100ZMBRK/IMG_0001.JPG";
    ASSERT_TRUE(FileExists(onCard));
    EXPECT_EQ(p.picBytes(), std::int32_t(ReadFile(onCard).size()));
    EXPECT_EQ(headerOf(onCard).dateOriginal, p.strDateOriginal());

    // Another process sees the same picture under the same handle.
    s.reset();
    auto later = service(1);
    auto listed = pictures(*later, camera);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(MyICA_GetObjectHandle(listed[0]), p.objPicture());
    EXPECT_EQ(MyICA_GetImageThumHandle(listed[0]), p.objThumb());
    EXPECT_EQ(MyICA_GetImageDateOriginal(listed[0]), p.strDateOriginal());
}

TEST_F(CameraAccessTest, APictureFolderWithoutAFreeNumberGoesOnInTheNextOne) {
    // Every number of the first folder is taken (one picture under 9,999 names).
    const std::string full = cameraFolder(1) + "/DCIM/100ZMBRK";
    MakeFolders(full);
    const std::string original = mRoot / "original.jpg";
    testsupport::WriteFile(original, "a picture taken long ago");
    for (int n = 1; n <= 9999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.JPG", n);
        ASSERT_EQ(link(original.c_str(), (full + name).c_str()), 0) << name;
    }
    auto s = service(1);
    auto result = take(*s, cameras(*s).at(0));
    ASSERT_TRUE(result.picture);
    EXPECT_TRUE(FileExists(cameraFolder(1) + "/DCIM/101ZMBRK/" + result.picture->strDevFileName()))
        << result.picture->strDevFileName();
    struct stat st {};
    ASSERT_EQ(stat(original.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 10000u) << "no picture of the full folder was written over";
    EXPECT_EQ(ReadFile(full + "/IMG_0001.JPG"), "a picture taken long ago");
}

TEST_F(CameraAccessTest, PictureSizeIsConfigurable) {
    configure(1, "width = 640\nheight = 360\n");
    auto s = service(1);
    auto result = take(*s, cameras(*s).at(0));
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(result.picture->picWidth(), 640);
    EXPECT_EQ(result.picture->picHeight(), 360);
}

TEST_F(CameraAccessTest, RawPlusJpegAnnouncesTheJpeg) {
    configure(1, "raw = yes\n");
    auto s = service(1);
    const ICAObject camera = cameras(*s).at(0);
    auto result = take(*s, camera);
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(result.picture->strDevFileName(), "IMG_0001.JPG");
    auto listed = pictures(*s, camera);
    ASSERT_EQ(listed.size(), 2u);
    std::set<std::string> names{MyICA_GetImageFileName(listed[0]), MyICA_GetImageFileName(listed[1])};
    EXPECT_EQ(names, (std::set<std::string>{"IMG_0001.JPG", "IMG_0001.DNG"}));
}

// The whole picture, sent for its date, is kept until its download takes it: it crosses the cable once. Once that
// copy has served, or the picture is deleted, the copy is gone.
TEST_F(CameraAccessTest, DateIsReadWhereTheCameraCannotReadPartOfAFileAndThePictureIsSentOnce) {
    configure(1, "partial_reads = no\n");
    auto fullReads = [&] { return std::atoi(ReadFile(cameraFolder(1) + "/.zembrak-simcam/full_reads").c_str()); };
    ICAObject picture = 0;
    std::string onCard;
    {
        auto s = service(1);
        auto result = take(*s, cameras(*s).at(0));
        ASSERT_TRUE(result.picture);
        EXPECT_FALSE(result.picture->strDateOriginal().empty());
        EXPECT_EQ(result.picture->picWidth(), 1200);
        EXPECT_TRUE(FolderEntries(mRoot / "tmp").empty());
        picture = result.picture->objPicture();
        onCard = ReadFile(cameraFolder(1) + "/DCIM/100ZMBRK/" + result.picture->strDevFileName());
    }
    EXPECT_EQ(fullReads(), 1);
    const std::string copies = mRoot / ("state/camera-" + std::to_string(SlotOf(picture)) + "/ram/fetched");
    EXPECT_EQ(FolderEntries(copies).size(), 1u);

    auto s = service(1);
    MakeFolders(mRoot / "out");
    ASSERT_TRUE(MyICA_DownloadImageToFile(*s, folderRef(mRoot / "out"), "p.jpg", kICAFileTypeJPEG, picture));
    EXPECT_EQ(fullReads(), 1);
    EXPECT_EQ(ReadFile(mRoot / "out/p.jpg"), onCard);
    EXPECT_TRUE(FolderEntries(copies).empty());
    // Asked again, the camera sends it again.
    ASSERT_TRUE(MyICA_DownloadImageToFile(*s, folderRef(mRoot / "out"), "q.jpg", kICAFileTypeJPEG, picture));
    EXPECT_EQ(fullReads(), 2);
    EXPECT_EQ(ReadFile(mRoot / "out/q.jpg"), onCard);

    // A copy that a deletion leaves without its picture goes with it.
    auto second = take(*s, cameras(*s).at(0));
    ASSERT_TRUE(second.picture);
    EXPECT_EQ(FolderEntries(copies).size(), 1u);
    ASSERT_TRUE(MyICA_DeleteImage(*s, second.picture->objPicture()));
    EXPECT_TRUE(FolderEntries(copies).empty());
    EXPECT_TRUE(FolderEntries(mRoot / "tmp").empty());
}

TEST_F(CameraAccessTest, PictureOnlyInTheCamerasRamIsKeptForALaterProcess) {
    configure(1, "card = no\n");
    ICAObject picture = 0;
    std::string date;
    {
        auto s = service(1);
        auto result = take(*s, cameras(*s).at(0));
        ASSERT_TRUE(result.picture);
        picture = result.picture->objPicture();
        date = result.picture->strDateOriginal();
        EXPECT_FALSE(date.empty());
    }
    // The camera was closed: its RAM is gone, the picture is served from the host side.
    auto s = service(1);
    const ICAObject camera = cameras(*s).at(0);
    auto listed = pictures(*s, camera);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(MyICA_GetObjectHandle(listed[0]), picture);
    EXPECT_EQ(MyICA_GetImageDateOriginal(listed[0]), date);

    MakeFolders(mRoot / "out");
    ASSERT_TRUE(MyICA_DownloadImageToFileAndScaleThum(*s, folderRef(mRoot / "out"), "p.jpg", kICAFileTypeJPEG, picture,
                                                      folderRef(mRoot / "out"), "t.jpg", 0.25));
    EXPECT_EQ(headerOf(mRoot / "out/p.jpg").dateOriginal, date);
    ASSERT_TRUE(MyICA_DownloadThumToFile(*s, folderRef(mRoot / "out"), "camthumb.jpg", kICAFileTypeJPEG, picture));
    EXPECT_EQ(headerOf(mRoot / "out/camthumb.jpg").width, 160);
    ASSERT_TRUE(MyICA_DeleteImage(*s, picture));
    EXPECT_TRUE(pictures(*s, camera).empty());
    EXPECT_TRUE(FolderEntries(mRoot / "state/camera-" + std::to_string(SlotOf(camera)) + "/ram").empty());
}

class CameraDownloadTest : public CameraAccessTest {
protected:
    void SetUp() override {
        CameraAccessTest::SetUp();
        s = service(1);
        camera = cameras(*s).at(0);
        auto result = take(*s, camera);
        ASSERT_TRUE(result.picture);
        picture = result.picture->objPicture();
        onCard = cameraFolder(1) + "/DCIM/100ZMBRK/" + result.picture->strDevFileName();
        MakeFolders(out());
    }
    std::string out() const { return mRoot / "out"; }

    std::unique_ptr<CameraService> s;
    ICAObject camera = 0;
    ICAObject picture = 0;
    std::string onCard;
};

TEST_F(CameraDownloadTest, UnscaledDownloadWritesThePictureAndTheCamerasThumbnail) {
    testsupport::WriteFile(out() + "/p.jpg", "an older file of that name");
    ASSERT_TRUE(MyICA_DownloadImageToFile(*s, folderRef(out()), "p.jpg", kICAFileTypeJPEG, picture));
    EXPECT_EQ(ReadFile(out() + "/p.jpg"), ReadFile(onCard));
    ASSERT_TRUE(MyICA_DownloadThumToFile(*s, folderRef(out()), "t.jpg", kICAFileTypeJPEG, picture));
    const auto thumb = headerOf(out() + "/t.jpg");
    EXPECT_EQ(thumb.width, 160);
    EXPECT_EQ(thumb.height, 106);
    EXPECT_TRUE(FolderEntries(mRoot / "tmp").empty());
    // A download leaves the picture on the camera.
    EXPECT_TRUE(FileExists(onCard));
    struct stat st;
    ASSERT_EQ(stat((out() + "/p.jpg").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u) << "a downloaded picture is readable like any file the user makes";
}

TEST_F(CameraDownloadTest, ScaledDownloadMakesTheThumbnailFromThePicture) {
    MakeFolders(out() + "/thumbs");
    ASSERT_TRUE(MyICA_DownloadImageToFileAndScaleThum(*s, folderRef(out()), "p.jpg", kICAFileTypeJPEG, picture,
                                                      folderRef(out() + "/thumbs"), "t.jpg", 0.1));
    EXPECT_EQ(ReadFile(out() + "/p.jpg"), ReadFile(onCard));
    const auto thumb = headerOf(out() + "/thumbs/t.jpg");
    EXPECT_EQ(thumb.width, 120);
    EXPECT_EQ(thumb.height, 80);
    EXPECT_TRUE(FolderEntries(mRoot / "tmp").empty());
}

TEST_F(CameraDownloadTest, ThumbnailTypeChoosesTheFormat) {
    struct Row {
        const char* name;
        OSType type;
        bool ok;
    };
    // The camera's thumbnails are JPEGs: a TIFF is asked for 'TIFF', 'tiff', 'PNG ', 'png ' and none comes;
    // other types fail at once.
    const Row rows[] = {{"a", FourCharCode("JPEG"), true},
                        {"b", FourCharCode("jpeg"), true},
                        {"c", FourCharCode("TIFF"), false},
                        {"d", FourCharCode("png "), false},
                        {"e", FourCharCode("GIFf"), false}};
    for (const auto& row : rows) {
        const std::string name = std::string(row.name) + ".img";
        EXPECT_EQ(MyICA_DownloadThumToFile(*s, folderRef(out()), name, row.type, picture), row.ok) << row.name;
        EXPECT_EQ(FileExists(out() + "/" + name), row.ok) << row.name;
    }
}

TEST_F(CameraDownloadTest, DeleteRemovesThePictureAndItsHandles) {
    auto thumb = MyICA_GetImageThumHandle(*MyICA_GetObjectProperties(*s, picture));
    ASSERT_TRUE(MyICA_DeleteImage(*s, picture));
    EXPECT_FALSE(FileExists(onCard));
    EXPECT_FALSE(MyICA_GetObjectProperties(*s, picture));
    EXPECT_FALSE(MyICA_GetObjectProperties(*s, thumb));
    EXPECT_FALSE(MyICA_DeleteImage(*s, picture));
    EXPECT_FALSE(MyICA_DownloadImageToFile(*s, folderRef(out()), "p.jpg", kICAFileTypeJPEG, picture));
    EXPECT_FALSE(FileExists(out() + "/p.jpg"));
}

TEST_F(CameraDownloadTest, DestinationFolderThatVanishedLeavesNothingBehind) {
    MakeFolders(out() + "/gone");
    const FSRef gone = folderRef(out() + "/gone");
    rmdir((out() + "/gone").c_str());
    EXPECT_FALSE(MyICA_DownloadImageToFile(*s, gone, "p.jpg", kICAFileTypeJPEG, picture));
    EXPECT_FALSE(MyICA_DownloadImageToFileAndScaleThum(*s, gone, "p.jpg", kICAFileTypeJPEG, picture, folderRef(out()),
                                                       "t.jpg", 0.1));
    EXPECT_FALSE(FileExists(out() + "/t.jpg"));
    EXPECT_TRUE(FolderEntries(mRoot / "tmp").empty());
}

TEST_F(CameraDownloadTest, ThumbnailThatCannotBePlacedTakesThePictureBackOut) {
    MakeFolders(out() + "/gone");
    const FSRef gone = folderRef(out() + "/gone");
    rmdir((out() + "/gone").c_str());
    EXPECT_FALSE(MyICA_DownloadImageToFileAndScaleThum(*s, folderRef(out()), "p.jpg", kICAFileTypeJPEG, picture, gone,
                                                       "t.jpg", 0.1));
    EXPECT_FALSE(FileExists(out() + "/p.jpg"));
    EXPECT_TRUE(FolderEntries(mRoot / "tmp").empty());
}

TEST_F(CameraDownloadTest, DestinationOnAnotherFileSystem) {
    // The temporary folder on tmpfs, the destination on the test folder's file system.
    setenv("TMPDIR", "/dev/shm", 1);
    testsupport::TempDir shm("camaccess");
    struct stat a, b;
    if (stat(shm.path().c_str(), &a) != 0 || stat(out().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system for the temporary folder";
    setenv("TMPDIR", shm.path().c_str(), 1);
    ASSERT_TRUE(MyICA_DownloadImageToFileAndScaleThum(*s, folderRef(out()), "p.jpg", kICAFileTypeJPEG, picture,
                                                      folderRef(out()), "t.jpg", 0.5));
    EXPECT_EQ(ReadFile(out() + "/p.jpg"), ReadFile(onCard));
    EXPECT_EQ(headerOf(out() + "/t.jpg").width, 600);
    EXPECT_TRUE(FolderEntries(shm.path()).empty());
    EXPECT_EQ(FolderEntries(out()).size(), 2u);
}

// A tmpfs of a few hundred kilobytes, where the test may mount one.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& path, const char* size) : mPath(path) {
        MakeFolders(path);
        mMounted = mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mMounted)
            umount2(mPath.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mMounted; }

private:
    std::string mPath;
    bool mMounted = false;
};

TEST_F(CameraDownloadTest, FullDestinationDiskLeavesNoPartialFile) {
    // The picture is about 370 kB; the destination holds 200 kB.
    SmallFileSystem small(mRoot / "small", "200k");
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root or CAP_SYS_ADMIN)";
    setenv("TMPDIR", "/dev/shm", 1); // a move across file systems copies into the full one
    EXPECT_FALSE(MyICA_DownloadImageToFile(*s, folderRef(mRoot / "small"), "p.jpg", kICAFileTypeJPEG, picture));
    EXPECT_TRUE(FolderEntries(mRoot / "small").empty());
    EXPECT_TRUE(FileExists(onCard));
}

TEST_F(CameraDownloadTest, AFullTemporaryDiskDoesNotStopADownload) {
    // Pictures are written in their destination folder, never by way of the temporary folder.
    SmallFileSystem small(mRoot / "small", "200k");
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root or CAP_SYS_ADMIN)";
    setenv("TMPDIR", (mRoot / "small").c_str(), 1);
    EXPECT_TRUE(MyICA_DownloadImageToFile(*s, folderRef(out()), "p.jpg", kICAFileTypeJPEG, picture));
    EXPECT_TRUE(MyICA_DownloadImageToFileAndScaleThum(*s, folderRef(out()), "p2.jpg", kICAFileTypeJPEG, picture,
                                                      folderRef(out()), "t.jpg", 0.1));
    EXPECT_TRUE(FolderEntries(mRoot / "small").empty());
    EXPECT_EQ(FolderEntries(out()), (std::set<std::string>{"p.jpg", "p2.jpg", "t.jpg"}));
}

// Each fault switch of the simulated camera, seen through the layer.
struct FaultRow {
    const char* fault;
    enum Stage { Take, Event, Download, Thumbnail, Delete, Open } stage;
};

void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.fault;
}

class CameraFaultTest : public CameraAccessTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(CameraFaultTest, FailsCleanly) {
    const FaultRow row = GetParam();
    ICAObject camera = 0, picture = 0;
    {
        auto s = service(1);
        camera = cameras(*s).at(0);
        auto result = take(*s, camera);
        ASSERT_TRUE(result.picture);
        picture = result.picture->objPicture();
    }
    configure(1, std::string("faults = ") + row.fault + "\n");
    auto s = service(1);
    MakeFolders(mRoot / "out");
    const std::string out = mRoot / "out";
    switch (row.stage) {
    case FaultRow::Take: {
        auto result = take(*s, camera, 1);
        EXPECT_FALSE(result.accepted);
        EXPECT_FALSE(result.announced);
        break;
    }
    case FaultRow::Event: {
        // The wait ends at the event; without one (no-event), at the half second.
        auto result = take(*s, camera, std::string(row.fault) == "no-event" ? 0.5 : 60);
        EXPECT_TRUE(result.accepted);
        if (std::string(row.fault) == "no-event") {
            EXPECT_FALSE(result.announced); // the time-out ended the wait
        } else {
            EXPECT_TRUE(result.announced); // an event with an error: no picture
            EXPECT_FALSE(result.picture);
        }
        break;
    }
    case FaultRow::Download:
        EXPECT_FALSE(MyICA_DownloadImageToFile(*s, folderRef(out), "p.jpg", kICAFileTypeJPEG, picture));
        EXPECT_FALSE(MyICA_DownloadImageToFileAndScaleThum(*s, folderRef(out), "p.jpg", kICAFileTypeJPEG, picture,
                                                           folderRef(out), "t.jpg", 0.1));
        EXPECT_TRUE(FolderEntries(out).empty());
        EXPECT_TRUE(FolderEntries(mRoot / "tmp").empty());
        EXPECT_TRUE(MyICA_GetObjectProperties(*s, picture)) << "the picture is still on the camera";
        break;
    case FaultRow::Thumbnail:
        EXPECT_FALSE(MyICA_DownloadThumToFile(*s, folderRef(out), "t.jpg", kICAFileTypeJPEG, picture));
        EXPECT_TRUE(FolderEntries(out).empty());
        EXPECT_TRUE(MyICA_DownloadImageToFile(*s, folderRef(out), "p.jpg", kICAFileTypeJPEG, picture));
        break;
    case FaultRow::Delete:
        EXPECT_FALSE(MyICA_DeleteImage(*s, picture));
        EXPECT_TRUE(MyICA_GetObjectProperties(*s, picture)) << "a failed delete keeps the handle";
        break;
    case FaultRow::Open:
        EXPECT_TRUE(cameras(*s).empty());
        EXPECT_FALSE(MyICA_GetObjectProperties(*s, camera));
        EXPECT_FALSE(MyICA_CameraTakePicture(*s, camera));
        EXPECT_FALSE(MyICA_DownloadImageToFile(*s, folderRef(out), "p.jpg", kICAFileTypeJPEG, picture));
        EXPECT_FALSE(MyICA_DeleteImage(*s, picture));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CameraFaultTest,
    ::testing::Values(FaultRow{"capture-refused", FaultRow::Take}, FaultRow{"store-full", FaultRow::Take},
                      FaultRow{"no-event", FaultRow::Event}, FaultRow{"event-error", FaultRow::Event},
                      FaultRow{"download-fails", FaultRow::Download}, FaultRow{"no-thumbnail", FaultRow::Thumbnail},
                      FaultRow{"delete-fails", FaultRow::Delete}, FaultRow{"camera-gone", FaultRow::Open}),
    [](const auto& info) {
        std::string name = info.param.fault;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(CameraAccessTest, OtherTimersFireWhileWaitingForAPicture) {
    configure(1, "faults = no-event\n");
    auto s = service(1);
    const ICAObject camera = cameras(*s).at(0);
    int ticks = 0;
    // The third tick ends the wait for the picture that never comes; a wait that held the loop ends at its
    // time-out instead, with fewer ticks.
    const auto ticker = mLoop.addTimer(
        0.02,
        [&] {
            if (++ticks == 3)
                mLoop.stop();
        },
        0.02);
    auto result = take(*s, camera, 60);
    mLoop.cancelTimer(ticker);
    EXPECT_FALSE(result.announced);
    EXPECT_GE(ticks, 3) << "the camera wait must leave the run loop free between slices";
}

TEST_F(CameraAccessTest, LibraryErrorTextIsKeptForTheLog) {
    configure(1, "faults = capture-refused\n");
    Gphoto2BackendOptions o = options(1).backend;
    auto backend = MakeGphoto2Backend(o);
    std::vector<DetectedCamera> detected;
    ASSERT_EQ(backend->detect(detected), kCameraOK);
    ASSERT_EQ(detected.size(), 1u);
    std::unique_ptr<CameraDevice> device;
    ASSERT_EQ(backend->open(detected[0], device), kCameraOK);
    std::optional<CameraEvent> immediate;
    EXPECT_EQ(device->triggerCapture(immediate), kCameraError);
    EXPECT_NE(device->lastError().find("refused to take a picture"), std::string::npos) << device->lastError();

    configure(1, "faults = camera-gone\n");
    std::unique_ptr<CameraDevice> gone;
    EXPECT_EQ(backend->open(detected[0], gone), kCameraNotFound);
    EXPECT_NE(backend->lastError().find("not connected"), std::string::npos) << backend->lastError();
}

TEST(PictureHeaderTest, FrameHeaderBeyondTheFirstBlockIsFoundByFollowingSegments) {
    // SOI, an APP2 segment of 60000 bytes three times (180 kB), then the frame header of a 4000x3000 picture.
    std::string jpeg = "\xFF\xD8";
    for (int i = 0; i < 3; ++i) {
        jpeg += "\xFF\xE2";
        jpeg += char(60000 >> 8);
        jpeg += char(60000 & 0xFF);
        jpeg += std::string(60000 - 2, 'x');
    }
    jpeg += std::string("\xFF\xC0\x00\x11\x08\x0B\xB8\x0F\xA0\x03", 10);
    jpeg += std::string(20, '\0');
    std::uint64_t bytesRead = 0;
    PictureHeader header;
    ASSERT_TRUE(ReadPictureHeader(
        [&](std::uint64_t offset, std::uint64_t size, std::string& out) {
            out = offset < jpeg.size() ? jpeg.substr(size_t(offset), size_t(size)) : std::string();
            bytesRead += out.size();
            return true;
        },
        header));
    EXPECT_EQ(header.width, 4000);
    EXPECT_EQ(header.height, 3000);
    EXPECT_LT(bytesRead, jpeg.size()) << "only the segment headers beyond the first block are read";
    EXPECT_TRUE(header.dateOriginal.empty());
}

TEST(PictureHeaderTest, NotAJpegGivesAnEmptyHeader) {
    PictureHeader header;
    ASSERT_TRUE(ReadPictureHeader(
        [](std::uint64_t, std::uint64_t, std::string& out) {
            out = "ZEMBRAK-SIMULATED-RAW\n";
            return true;
        },
        header));
    EXPECT_FALSE(header.width);
    EXPECT_TRUE(header.dateOriginal.empty());
}

TEST(MyICADictionaryTest, MissingKeysReadAsZeroOrEmpty) {
    const ICADictionary empty = ICADictionary::object();
    EXPECT_EQ(MyICA_GetObjectHandle(empty), 0u);
    EXPECT_FALSE(MyICA_CanCameraCaptureNewImage(empty));
    EXPECT_FALSE(MyICA_CanCameraDeleteImage(empty));
    EXPECT_EQ(MyICA_GetImageWidth(empty), 0);
    EXPECT_EQ(MyICA_GetImageThumHandle(empty), 0u);
    EXPECT_EQ(MyICA_GetImageDateOriginal(empty), "");

    const ICADictionary camera = {{"icao", 4294967295u}, {"capa", {0x64656c31}}, {"ifil", "Cam \"A\""}};
    EXPECT_EQ(MyICA_GetObjectHandle(camera), 4294967295u);
    EXPECT_FALSE(MyICA_CanCameraCaptureNewImage(camera));
    EXPECT_TRUE(MyICA_CanCameraDeleteImage(camera));
    EXPECT_EQ(MyICA_GetCameraName(camera), "Cam \"A\"");
}

} // namespace
} // namespace camtest

namespace camtest {
namespace {

TEST_F(CameraAccessTest, OnlyImagesCountAsTheCamerasPictures) {
    const std::string folder = cameraFolder(1) + "/DCIM/100ZMBRK";
    MakeFolders(folder);
    testsupport::WriteFile(folder + "/IMG_0001.JPG", "picture");
    testsupport::WriteFile(folder + "/IMG_0002.RAW", "raw picture");
    testsupport::WriteFile(folder + "/README.TXT", "the camera's own notes");
    testsupport::WriteFile(folder + "/SETTINGS", "no extension");
    auto s = service(1);
    std::set<std::string> names;
    for (const auto& p : pictures(*s, cameras(*s).at(0)))
        names.insert(MyICA_GetImageFileName(p));
    EXPECT_EQ(names, (std::set<std::string>{"IMG_0001.JPG", "IMG_0002.RAW"}));
}

TEST_F(CameraAccessTest, PictureWhoseFolderIsGoneIsForgotten) {
    ICAObject camera = 0, picture = 0;
    {
        auto s = service(1);
        camera = cameras(*s).at(0);
        auto taken = take(*s, camera);
        ASSERT_TRUE(taken.picture);
        picture = taken.picture->objPicture();
    }
    // The card's folder went away behind the tool's back: libgphoto2 answers "Directory not found" (-107).
    std::filesystem::remove_all(cameraFolder(1) + "/DCIM/100ZMBRK");
    auto s = service(1);
    MakeFolders(mRoot / "out");
    FSRef out;
    ASSERT_TRUE(MakeFSRefFromNSString(out, mRoot / "out"));
    EXPECT_FALSE(MyICA_DownloadImageToFile(*s, out, "p.jpg", kICAFileTypeJPEG, picture));
    HandleRegistry registry(mRoot / "state", 1);
    HandleRegistry::Table table;
    ASSERT_TRUE(registry.read(SlotOf(camera), table));
    EXPECT_EQ(table.records().count(picture), 0u) << "the record of a picture that is gone is dropped";
    EXPECT_TRUE(FolderEntries(mRoot / "out").empty());
}

} // namespace
} // namespace camtest
