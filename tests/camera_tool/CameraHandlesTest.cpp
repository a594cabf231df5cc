// Handles that last across processes and never name another object, and the lock that keeps one process per
// camera.
#include <atomic>
#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CameraAccessSupport.h"
#include "camera_tool/HandleRegistry.h"

namespace camtest {
namespace {

using testsupport::FileExists;

class CameraHandlesTest : public CameraAccessTest {
protected:
    std::string pictureFolder() const { return cameraFolder(1) + "/DCIM/100ZMBRK"; }
    void putFile(const std::string& name, const std::string& data) {
        MakeFolders(pictureFolder());
        testsupport::WriteFile(pictureFolder() + "/" + name, data);
    }
    static std::map<std::string, ICAObject> byName(const std::vector<ICADictionary>& listed) {
        std::map<std::string, ICAObject> out;
        for (const auto& p : listed)
            out[p[kICAFolderKey].get<std::string>() + "/" + MyICA_GetImageFileName(p)] = MyICA_GetObjectHandle(p);
        return out;
    }
};

TEST_F(CameraHandlesTest, ThousandsOfPicturesGetDistinctHandlesThatStay) {
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i % 2000);
        MakeFolders(cameraFolder(1) + (i < 2000 ? "/DCIM/100ZMBRK" : "/DCIM/101ZMBRK"));
        testsupport::WriteFile(cameraFolder(1) + (i < 2000 ? "/DCIM/100ZMBRK/" : "/DCIM/101ZMBRK/") + name,
                               std::to_string(i));
    }
    std::map<std::string, ICAObject> first;
    ICAObject camera = 0;
    {
        auto s = service(1);
        camera = cameras(*s).at(0);
        auto listed = pictures(*s, camera);
        ASSERT_EQ(listed.size(), size_t(count));
        std::set<ICAObject> handles{camera};
        for (const auto& p : listed) {
            handles.insert(MyICA_GetObjectHandle(p));
            handles.insert(MyICA_GetImageThumHandle(p));
        }
        EXPECT_EQ(handles.size(), size_t(2 * count + 1)) << "every picture and thumbnail has a handle of its own";
        EXPECT_EQ(handles.count(0), 0u);
        first = byName(listed);
    }
    // A later process, with one picture taken meanwhile: the old pictures keep their handles.
    auto s = service(1);
    auto result = take(*s, camera);
    ASSERT_TRUE(result.picture);
    auto listed = pictures(*s, camera);
    ASSERT_EQ(listed.size(), size_t(count + 1));
    auto second = byName(listed);
    for (const auto& [name, handle] : first)
        EXPECT_EQ(second[name], handle) << name;
    for (const auto& [name, handle] : first)
        ASSERT_NE(handle, result.picture->objPicture());
}

TEST_F(CameraHandlesTest, HandleOfAPictureThatIsGoneOrChangedNamesNothing) {
    putFile("IMG_0001.JPG", "first picture");
    putFile("IMG_0002.JPG", "second picture");
    auto s = service(1);
    const ICAObject camera = cameras(*s).at(0);
    auto old = byName(pictures(*s, camera));
    const ICAObject gone = old.at("/DCIM/100ZMBRK/IMG_0001.JPG");
    const ICAObject changed = old.at("/DCIM/100ZMBRK/IMG_0002.JPG");

    s.reset();
    // Behind the tool's back: one picture deleted and another of that name put in its place, one rewritten.
    unlink((pictureFolder() + "/IMG_0001.JPG").c_str());
    putFile("IMG_0002.JPG", "a different, longer picture");
    auto later = service(1);
    MakeFolders(mRoot / "out");
    FSRef out;
    ASSERT_TRUE(MakeFSRefFromNSString(out, mRoot / "out"));
    for (ICAObject handle : {gone, changed}) {
        EXPECT_FALSE(MyICA_GetObjectProperties(*later, handle)) << handle;
        EXPECT_FALSE(MyICA_DownloadImageToFile(*later, out, "p.jpg", kICAFileTypeJPEG, handle)) << handle;
        EXPECT_FALSE(MyICA_DeleteImage(*later, handle)) << handle;
    }
    EXPECT_FALSE(FileExists(mRoot / "out/p.jpg"));
    EXPECT_TRUE(FileExists(pictureFolder() + "/IMG_0002.JPG")) << "a stale handle deleted nothing";

    putFile("IMG_0001.JPG", "a new picture under the old name");
    later.reset(); // an open camera does not see files added behind its back; the next process does
    later = service(1);
    auto now = byName(pictures(*later, camera));
    ASSERT_EQ(now.size(), 2u);
    EXPECT_NE(now.at("/DCIM/100ZMBRK/IMG_0001.JPG"), gone);
    EXPECT_NE(now.at("/DCIM/100ZMBRK/IMG_0002.JPG"), changed);
    EXPECT_FALSE(MyICA_GetObjectProperties(*later, gone));
}

TEST_F(CameraHandlesTest, HandlesThatWereNeverGivenOutFail) {
    putFile("IMG_0001.JPG", "picture");
    auto s = service(1);
    const ICAObject camera = cameras(*s).at(0);
    const ICAObject picture = byName(pictures(*s, camera)).begin()->second;
    for (ICAObject handle : {ICAObject(0), picture + 2, picture + 1000, MakeHandle(SlotOf(camera) + 1, 1),
                             MakeHandle(SlotOf(camera) + 1, 2), ICAObject(0xFFFFFFFF), ICAObject(2)}) {
        EXPECT_FALSE(MyICA_GetObjectProperties(*s, handle)) << handle;
        EXPECT_FALSE(MyICA_DeleteImage(*s, handle)) << handle;
        EXPECT_FALSE(MyICA_CameraTakePicture(*s, handle)) << handle;
    }
    EXPECT_TRUE(FileExists(pictureFolder() + "/IMG_0001.JPG"));
}

TEST_F(CameraHandlesTest, DamagedTableMovesTheCameraToANewSlotInsteadOfGuessing) {
    putFile("IMG_0001.JPG", "picture");
    ICAObject camera = 0, picture = 0;
    {
        auto s = service(1);
        camera = cameras(*s).at(0);
        picture = byName(pictures(*s, camera)).at("/DCIM/100ZMBRK/IMG_0001.JPG");
    }
    testsupport::WriteFile(mRoot / ("state/camera-" + std::to_string(SlotOf(camera)) + "/pictures.json"), "{\"ne");
    auto s = service(1);
    const auto now = cameras(*s);
    ASSERT_EQ(now.size(), 1u) << "the camera stays listed";
    EXPECT_NE(now[0], camera);
    EXPECT_GT(SlotOf(now[0]), SlotOf(camera));
    EXPECT_FALSE(MyICA_GetObjectProperties(*s, camera)) << "the old camera handle names nothing";
    EXPECT_FALSE(MyICA_GetObjectProperties(*s, picture)) << "nor does the old picture handle";
    const auto listed = byName(pictures(*s, now[0]));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed.begin()->second, picture);
}

TEST_F(CameraHandlesTest, FreeNumbersAreReusedOldestFirst) {
    HandleRegistry registry(mRoot / "state", 1);
    // Live pictures hold 2, 3 and the number just below the top; the search starts there.
    ASSERT_TRUE(registry.update(1, [](HandleRegistry::Table& table) {
        for (std::uint32_t local : {2u, kLocalMask - 1}) {
            PictureRecord r;
            r.handle = MakeHandle(1, local);
            r.thumbHandle = MakeHandle(1, local == 2 ? 3 : kLocalMask - 2);
            r.name = "held";
            table.put(r);
        }
        table.nextLocal = kLocalMask - 1;
        return true;
    }));
    std::vector<ICAObject> given;
    ASSERT_TRUE(registry.update(1, [&](HandleRegistry::Table& table) {
        for (int i = 0; i < 3; ++i)
            given.push_back(*table.allocate());
        return true;
    }));
    EXPECT_EQ(given, (std::vector<ICAObject>{MakeHandle(1, kLocalMask), MakeHandle(1, 4), MakeHandle(1, 5)}));
    HandleRegistry::Table table;
    ASSERT_TRUE(registry.read(1, table));
    EXPECT_EQ(table.nextLocal, 6u) << "the next search starts after the numbers just given out";
}

TEST_F(CameraHandlesTest, CameraHeldByAnotherProcessIsWaitedFor) {
    // Another process holds the camera until the test tells it to let go.
    HandleRegistry registry(mRoot / "state", 1);
    const std::string lockPath = registry.portLockPath("disk:" + cameraFolder(1));
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        close(release[1]);
        FileLock lock;
        const bool held = lock.acquire(lockPath, 30);
        const char byte = held ? '1' : '0';
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        char go = 0;
        (void)!read(release[0], &go, 1); // a byte, or the end when the test goes
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, '1');

    std::atomic<bool> returned{false};
    std::vector<ICAObject> listed;
    std::thread lister([&] {
        auto s = service(1);
        listed = cameras(*s);
        returned = true;
    });
    // While the other process holds the camera the listing waits (a wrong early return shows here; on a busy
    // machine the listing may not have got that far yet, which hides nothing the release would not show).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool returnedWhileHeld = returned;
    ASSERT_EQ(write(release[1], "1", 1), 1);
    close(release[1]);
    lister.join();
    int status = 0;
    waitpid(other, &status, 0);
    EXPECT_FALSE(returnedWhileHeld) << "the listing returned while another process held the camera";
    EXPECT_EQ(listed.size(), 1u) << "the camera is listed once the other process lets it go";
}

TEST_F(CameraHandlesTest, WaitForAHeldCameraIsBounded) {
    HandleRegistry registry(mRoot / "state", 1);
    FileLock other;
    ASSERT_TRUE(other.acquire(registry.portLockPath("disk:" + cameraFolder(1)), 0));
    auto o = options(1);
    o.lockWaitSeconds = 0.2;
    auto s = service(o);
    EXPECT_TRUE(cameras(*s).empty());
}

// The built tool, as the app runs it.
class CameraToolProcessTest : public CameraAccessTest {
protected:
    testsupport::RunOptions run() const {
        testsupport::RunOptions o;
        o.env["HOME"] = mRoot / "home";
        o.env["TMPDIR"] = mRoot / "tmp";
        o.env["XDG_STATE_HOME"] = testsupport::kUnset;
        o.env["SHUTTER_AGENT_SIMULATOR"] = cameraFolder(1);
        o.env["SHUTTER_AGENT_DEBUG"] = testsupport::kUnset;
        o.timeoutSeconds = 30;
        return o;
    }
    ICAObject listedCamera(const testsupport::RunOptions& o) {
        auto r = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--camera-list"}, o);
        auto doc = nlohmann::json::parse(r.out, nullptr, false);
        return doc.is_array() && doc.size() == 1 ? doc[0]["icao"].get<ICAObject>() : 0;
    }
};

TEST_F(CameraToolProcessTest, CameraListBesideATakeWaitsForIt) {
    MakeFolders(cameraFolder(1));
    const auto o = run();
    const ICAObject camera = listedCamera(o);
    ASSERT_NE(camera, 0u);
    configure(1, "faults = no-event\n"); // the take holds the camera until its time-out
    testsupport::RunResult taken;
    std::atomic<bool> takeEnded{false};
    std::thread take([&] {
        taken = testsupport::RunProgram(SHUTTER_AGENT_PATH,
                                        {"--take-picture", std::to_string(camera), "--time-out", "1.5"}, o);
        takeEnded = true;
    });
    // The list starts once the take holds the camera (or, on a machine too busy to see that, once it has ended).
    const std::string lockPath =
        HandleRegistry(mRoot / "home/.local/state/zembrak/shutter_agent", 0).portLockPath("disk:" + cameraFolder(1));
    for (;;) {
        if (takeEnded)
            break;
        FileLock probe;
        if (!probe.acquire(lockPath, 0))
            break;
        probe.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto listed = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--camera-list"}, o);
    take.join();
    EXPECT_EQ(taken.err, "Time Out 1.500000 occurred\n");
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    auto doc = nlohmann::json::parse(listed.out, nullptr, false);
    ASSERT_TRUE(doc.is_array()) << listed.out;
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["icao"], camera);
}

TEST_F(CameraToolProcessTest, LibraryReasonGoesToStderrOnlyWhenDebugging) {
    MakeFolders(cameraFolder(1));
    auto o = run();
    const ICAObject camera = listedCamera(o);
    ASSERT_NE(camera, 0u);
    configure(1, "faults = capture-refused\n");
    const std::string fixed = "Error initiating take picture with camera " + std::to_string(camera) + "\n";

    auto quiet = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--take-picture", std::to_string(camera)}, o);
    EXPECT_EQ(quiet.exitCode, 255);
    EXPECT_EQ(quiet.err, fixed);

    o.env["SHUTTER_AGENT_DEBUG"] = "1";
    auto debug = testsupport::RunProgram(SHUTTER_AGENT_PATH, {"--take-picture", std::to_string(camera)}, o);
    EXPECT_EQ(debug.exitCode, 255);
    EXPECT_NE(debug.err.find("refused to take a picture"), std::string::npos) << debug.err;
    ASSERT_GE(debug.err.size(), fixed.size());
    EXPECT_EQ(debug.err.substr(debug.err.size() - fixed.size()), fixed) << "the fixed message stays last and exact";
    EXPECT_EQ(debug.out, "");
}

} // namespace
} // namespace camtest

namespace camtest {
namespace {

TEST(HandleRegistryTest, UsedUpSlotsGoToTheOldestCameraKnownByItsPort) {
    testsupport::TempDir root("registry");
    const std::string state = root.path() + "/state";
    HandleRegistry registry(state, 1);
    // Every slot taken: slot 1 by a camera with a serial number, the others by port-identified cameras.
    nlohmann::json cameras = nlohmann::json::array();
    cameras.push_back({{"slot", 1}, {"identity", "serial:Cam|A1"}, {"model", "Cam"}, {"port", "usb:001,002"}});
    for (std::uint32_t slot = 2; slot <= kMaxSlot; ++slot)
        cameras.push_back({{"slot", slot},
                           {"identity", "port:Cam|usb:001," + std::to_string(slot)},
                           {"model", "Cam"},
                           {"port", "usb:001," + std::to_string(slot)}});
    MakeFolders(state);
    testsupport::WriteFile(state + "/cameras.json", nlohmann::json{{"cameras", cameras}}.dump());
    ICAObject oldPicture = 0;
    ASSERT_TRUE(registry.update(2, [&](HandleRegistry::Table& table) {
        table.nextLocal = 500;
        oldPicture = *table.allocate();
        PictureRecord r;
        r.handle = oldPicture;
        r.folder = "/DCIM";
        r.name = "IMG_0001.JPG";
        table.put(r);
        return true;
    }));

    auto slot = registry.slotFor("port:Cam|usb:002,001", "Cam", "usb:002,001");
    ASSERT_TRUE(slot);
    EXPECT_EQ(*slot, 2u) << "the oldest port-identified camera's slot, never the serial-numbered one";
    EXPECT_EQ(registry.slotInfo(2)->identity, "port:Cam|usb:002,001");
    HandleRegistry::Table table;
    ASSERT_TRUE(registry.read(2, table));
    EXPECT_TRUE(table.records().empty()) << "the old camera's pictures name nothing now";
    EXPECT_GT(*table.allocate(), oldPicture) << "handles of the slot are never given out again";
    EXPECT_EQ(registry.slotFor("port:Cam|usb:001,2", "Cam", "usb:001,2"), std::optional<std::uint32_t>(3))
        << "the camera that lost its slot comes back in the next oldest";
    EXPECT_EQ(registry.slotFor("serial:Cam|A1", "Cam", "usb:001,002"), std::optional<std::uint32_t>(1));
}

} // namespace
} // namespace camtest

namespace camtest {
namespace {

// A card with more pictures than a camera list shows (here three folders of four, shown five at most).
TEST_F(CameraHandlesTest, AHugeCardListsItsNewestPicturesAndTheOlderKeepTheirHandles) {
    std::vector<std::string> onCard;
    for (const char* folder : {"100ZMBRK", "101ZMBRK", "102ZMBRK"})
        for (int n = 1; n <= 4; ++n) {
            const std::string name = std::string("/DCIM/") + folder + "/IMG_000" + std::to_string(n) + ".JPG";
            MakeFolders(cameraFolder(1) + "/DCIM/" + folder);
            testsupport::WriteFile(cameraFolder(1) + name, name);
            onCard.push_back(name);
        }
    auto inOrder = [](const std::vector<ICADictionary>& listed) {
        std::vector<std::string> out;
        for (const auto& p : listed)
            out.push_back(p[kICAFolderKey].get<std::string>() + "/" + MyICA_GetImageFileName(p));
        return out;
    };
    ICAObject camera = 0;
    std::map<std::string, ICAObject> handles;
    std::vector<ICADictionary> whole;
    {
        auto s = service(1);
        camera = cameras(*s).at(0);
        whole = pictures(*s, camera);
        ASSERT_EQ(inOrder(whole), onCard);
        handles = byName(whole);
    }
    {
        // A card of exactly as many pictures as are shown is listed as it always was.
        auto o = options(1);
        o.listedPicturesLimit = onCard.size();
        auto s = service(o);
        EXPECT_EQ(pictures(*s, camera), whole);
    }
    // Behind the tool's back, a picture goes from a folder the list reads whole, and one from a folder it does
    // not read.
    unlink((cameraFolder(1) + "/DCIM/102ZMBRK/IMG_0002.JPG").c_str());
    unlink((cameraFolder(1) + "/DCIM/100ZMBRK/IMG_0002.JPG").c_str());
    auto o = options(1);
    o.listedPicturesLimit = 5;
    auto s = service(o);
    const auto listed = pictures(*s, camera);
    const std::vector<std::string> newest{"/DCIM/101ZMBRK/IMG_0003.JPG", "/DCIM/101ZMBRK/IMG_0004.JPG",
                                          "/DCIM/102ZMBRK/IMG_0001.JPG", "/DCIM/102ZMBRK/IMG_0003.JPG",
                                          "/DCIM/102ZMBRK/IMG_0004.JPG"};
    EXPECT_EQ(inOrder(listed), newest) << "the newest five, in the card's order";
    for (const auto& [name, handle] : byName(listed))
        EXPECT_EQ(handle, handles.at(name)) << name;

    // An older picture is not listed but keeps its handle, which serves.
    const ICAObject older = handles.at("/DCIM/100ZMBRK/IMG_0001.JPG");
    MakeFolders(mRoot / "out");
    FSRef out;
    ASSERT_TRUE(MakeFSRefFromNSString(out, mRoot / "out"));
    ASSERT_TRUE(MyICA_DownloadImageToFile(*s, out, "p.jpg", kICAFileTypeJPEG, older));
    EXPECT_EQ(testsupport::ReadFile(mRoot / "out/p.jpg"), "/DCIM/100ZMBRK/IMG_0001.JPG");
    HandleRegistry::Table table;
    ASSERT_TRUE(HandleRegistry(mRoot / "state", 1).read(SlotOf(camera), table));
    EXPECT_EQ(table.records().count(handles.at("/DCIM/102ZMBRK/IMG_0002.JPG")), 0u)
        << "the record of a picture gone from a folder the list read is dropped";
    EXPECT_EQ(table.records().count(handles.at("/DCIM/100ZMBRK/IMG_0003.JPG")), 1u)
        << "records of folders the list did not read stay as they are";
}

} // namespace
} // namespace camtest
