// Packing a stage from the task spec: camera groups and photographs from the photographs' own
// metadata (written by exiftool through the sample-flight generator), the POS store, camera
// overrides, and the pack hooks.
#include "corva_test_support.h"

#include "camera_models.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using corva_test::packText;
using corva_test::ScopedEnv;
using corva_test::specFor;
using nlohmann::json;

namespace {

// The flight and its folder are made once for the suite and shared by all the tests, so a file
// that one test writes is still there for the next. Each test that adds files gives them names of
// its own.
class StagePack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        images = corva_test::sharedSampleFlight(3, 2);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    static std::string work() { return (dir->path() + "/project").toStdString(); }
    // Packs in two calls, a size query that answers 11037 and a fill that answers 11000. The parse
    // does not throw: text that is not JSON comes back as a discarded value. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    static json pack(const json& spec)
    {
        const auto a = packText(spec);
        EXPECT_EQ(a.sizeCode, 11037);
        EXPECT_EQ(a.fillCode, 11000);
        return json::parse(a.bytes, nullptr, false);
    }

    static QTemporaryDir* dir;
    static std::vector<std::string> images;
};
QTemporaryDir* StagePack::dir = nullptr;
std::vector<std::string> StagePack::images;

TEST_F(StagePack, CameraGroupComesFromExifFocalLengthAndTheSensorTable)
{
    ASSERT_EQ(images.size(), 6u);
    const json t = pack(specFor(work(), images, "at"));
    ASSERT_EQ(t["camera_meta_data"].size(), 1u);
    const json& cam = t["camera_meta_data"][0];
    EXPECT_EQ(cam["id"], 1);
    const json& m = cam["meta_data"];
    EXPECT_EQ(m["camera_name"], "Tessaly TS-20");
    EXPECT_EQ(m["exif_id"], "TS-20");
    EXPECT_EQ(m["width"], 1368);
    EXPECT_EQ(m["height"], 912);
    EXPECT_EQ(m["focal_source"], 3);
    EXPECT_EQ(m["lock_flags"], 0);
    ASSERT_EQ(m["parameters"].size(), 9u);
    // 8.8 mm on a sensor 13.2 mm wide and 1368 px across gives 8.8 * 1368 / 13.2 = 912 px. Entries
    // 2 and 3 are the image centre, 1368 / 2 = 684 and 912 / 2 = 456.
    EXPECT_NEAR(m["parameters"][0].get<double>(), 8.8 * 1368 / 13.2, 1e-6);
    EXPECT_DOUBLE_EQ(m["parameters"][2].get<double>(), 684.0);
    EXPECT_DOUBLE_EQ(m["parameters"][3].get<double>(), 456.0);
    EXPECT_FALSE(cam["group"].get<std::string>().empty());
}

TEST_F(StagePack, PhotographsCarryPositionRtkStateAndMeasuredAccuracy)
{
    const json t = pack(specFor(work(), images, "at"));
    ASSERT_EQ(t["image_meta_data"].size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const json& e = t["image_meta_data"][i];
        EXPECT_EQ(e["id"], static_cast<int>(i) + 1);
        EXPECT_EQ(e["path"], images[i]);
        const json& m = e["meta_data"];
        EXPECT_EQ(m["camera_id"], 1);
        ASSERT_EQ(m["pos"].size(), 3u);
        // The photographs are spread round the centre, so each is held to 0.001 degree, about 111
        // m of latitude, while the origin below has to meet the centre to 1e-6.
        EXPECT_NEAR(m["pos"][0].get<double>(), 22.55, 0.001);
        EXPECT_NEAR(m["pos"][1].get<double>(), 114.05, 0.001);
        EXPECT_NEAR(m["pos"][2].get<double>(), 120.0, 0.01);
        EXPECT_EQ(m["rtk_flag"], 50);
        EXPECT_EQ(m["pos_sigma_source"], 1);
        EXPECT_EQ(m["pos_sigma"], json({0.012, 0.015, 0.031}));
    }
    EXPECT_NEAR(t["coordinate_system"]["origin_point"][0].get<double>(), 22.55, 1e-6);
    EXPECT_NEAR(t["coordinate_system"]["origin_point"][1].get<double>(), 114.05, 1e-6);
    EXPECT_EQ(t["coordinate_system"]["output_epsg"], 32650); // WGS 84 asks for the UTM zone
    EXPECT_NEAR(t["block"]["ground_height"].get<double>(), 20.0, 0.01);
}

TEST_F(StagePack, StageTextCarriesTheSpecAndTheStagesFiles)
{
    const json spec = specFor(work(), images, "opt_at");
    const json t = pack(spec);
    EXPECT_EQ(t["function"], "opt_at");
    EXPECT_EQ(t["task"], "opt_at");
    EXPECT_EQ(t["working_dir"], work());
    EXPECT_EQ(t["products"], spec["products"]);
    EXPECT_EQ(t["num_features"], 20000);
    // The refined stage takes kvat01.bin, the result of at, and writes kvat02.bin beside it, so
    // both stages have to be packed with the same working directory.
    EXPECT_EQ(t["output_path"], work() + "/kvat02.bin");
    EXPECT_EQ(t["input_at_path"], work() + "/kvat01.bin");
    EXPECT_EQ(t["control_point_file"], work() + "/control_point.json");
}

TEST_F(StagePack, BothCallsAndRepeatedPacksGiveTheSameText)
{
    const json spec = specFor(work(), images, "r3d");
    const auto a = packText(spec);
    const auto b = packText(spec);
    // Checked before the texts are compared, because two failed packs could return equal texts and
    // pass.
    ASSERT_EQ(a.fillCode, 11000);
    // The size query reports one byte more than the text holds, so its length is not the length of
    // the text.
    EXPECT_EQ(a.sizeLength, static_cast<int>(a.bytes.size()) + 1);
    EXPECT_EQ(a.bytes, b.bytes);
}

TEST_F(StagePack, CameraOverrideOfTheGroupReplacesParametersAndLocks)
{
    json spec = specFor(work(), images, "at");
    // An override is matched by the group string that packing itself assigns, so a first pack is
    // needed to learn it. The entry for the other group comes first in the list and must leave
    // this camera alone.
    const std::string group = pack(spec)["camera_meta_data"][0]["group"];
    spec["camera_overrides"] = json::array({{{"group", "some/other group"}, {"parameters", {1, 1, 1, 1}}, {"lock_flags", 7}},
                                            {{"group", group}, {"parameters", {950.5, 950.5, 680, 450, 0.01}}, {"lock_flags", 5}}});
    const json t = pack(spec);
    const json& m = t["camera_meta_data"][0]["meta_data"];
    // The override gives five values for nine places; the last four become 0 and do not keep what
    // the pack had worked out.
    EXPECT_EQ(m["parameters"], json({950.5, 950.5, 680, 450, 0.01, 0, 0, 0, 0}));
    EXPECT_EQ(m["lock_flags"], 5);
}

TEST_F(StagePack, PosStoreReplacesExifPositions)
{
    const std::string posPath = work() + "/.kvcache/pos.json";
    // EPSG 4547: CGCS2000, 3-degree zone at 114E, false easting 500000.
    const json store = {{"epsg", 4547},
                        {"sigma", {0.05, 0.05, 0.1}},
                        {"entries", {{{"image", "ts_0002.jpg"}, {"x", 505000.0}, {"y", 2494000.0}, {"z", 130.0}},
                                     {{"image", "TS_0003.JPG"}, {"x", 505010.0}, {"y", 2494000.0}, {"z", 131.0},
                                      {"sx", 0.01}, {"sy", 0.02}, {"sz", 0.03}}}}};
    ASSERT_TRUE(testing_support::writeFile(QString::fromStdString(posPath), QByteArray::fromStdString(store.dump())));
    json spec = specFor(work(), images, "at");
    spec["pos_file"] = posPath;
    const json t = pack(spec);
    const json& second = t["image_meta_data"][1]["meta_data"];
    EXPECT_EQ(second["pos_sigma_source"], 5);
    // This entry has no accuracy of its own and takes the store's common sigma; the next one
    // carries sx, sy and sz, which win over it.
    EXPECT_EQ(second["pos_sigma"], json({0.05, 0.05, 0.1}));
    // x is 5000 m east of the false easting. A degree of longitude at this latitude is about
    // 102,800 m, so the photograph lies near 114.0486. The formula treats the earth as a sphere,
    // hence the tolerance of 0.001 degree.
    EXPECT_NEAR(second["pos"][1].get<double>(), 114.0 + 5000.0 / (111320.0 * std::cos(22.54 * M_PI / 180)), 0.001);
    EXPECT_NEAR(second["pos"][2].get<double>(), 130.0, 1e-9);
    EXPECT_EQ(t["image_meta_data"][2]["meta_data"]["pos_sigma"], json({0.01, 0.02, 0.03}));
    EXPECT_EQ(t["image_meta_data"][0]["meta_data"]["pos_sigma_source"], 1); // not in the store: EXIF
}

TEST_F(StagePack, UnreadablePhotographsAreListedAndTheRestPacked)
{
    const std::string bogus = (dir->path() + "/not_a_photo.jpg").toStdString();
    ASSERT_TRUE(testing_support::writeFile(QString::fromStdString(bogus), "not a jpeg"));
    // The good photograph stands between the two bad ones, so a failure before it or after it must
    // not end the pack or drop it.
    std::vector<std::string> list {bogus, images[0], (dir->path() + "/missing.jpg").toStdString()};
    const json t = pack(specFor(work(), list, "at"));
    ASSERT_EQ(t["image_meta_data"].size(), 1u);
    EXPECT_EQ(t["image_meta_data"][0]["path"], images[0]);
    EXPECT_EQ(t["unreadable_images"].size(), 2u);
}

TEST_F(StagePack, FifoAmongThePhotographsIsUnreadableNotAHang)
{
    const std::string fifo = (dir->path() + "/TS_FIFO.JPG").toStdString();
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody does here.
    // Packing has to notice that this is not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> list {fifo, images[0]};
    // Packing runs on its own thread so that a hang becomes a failure after 30 seconds. The lambda
    // holds list by reference, so the thread must have ended before the test returns.
    auto packing = std::async(std::launch::async, [&] { return pack(specFor(work(), list, "at")); });
    if (packing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Release the reader blocked on the FIFO so the test ends.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // With O_NONBLOCK the open fails when no reader has the FIFO open, and then there is
        // nothing to close. Closing the writing end gives a blocked reader its end of file.
        if (fd >= 0)
            ::close(fd);
        packing.wait();
        FAIL() << "packing waited on the FIFO";
    }
    const json t = packing.get();
    ASSERT_EQ(t["image_meta_data"].size(), 1u);
    EXPECT_EQ(t["unreadable_images"], json::array({fifo}));
    ::unlink(fifo.c_str());
}

TEST_F(StagePack, PhotographWithoutMetadataGetsTheDefaultFocalAndNoPosition)
{
    const QString plain = dir->path() + "/plain.jpg";
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::gray);
    ASSERT_TRUE(img.save(plain, "JPEG"));
    const json t = pack(specFor(work(), {plain.toStdString()}, "at"));
    const json& m = t["camera_meta_data"][0]["meta_data"];
    EXPECT_EQ(m["focal_source"], 5);
    // With no focal length and no model the estimate is 1.2 times the width: 1.2 * 400 = 480 px.
    EXPECT_DOUBLE_EQ(m["parameters"][0].get<double>(), 480.0);
    // An unknown position is a key left out, not a zero, which would read as a real place. With no
    // positioned photograph there is no origin either.
    EXPECT_FALSE(t["image_meta_data"][0]["meta_data"].contains("pos"));
    EXPECT_FALSE(t["coordinate_system"].contains("origin_point"));
}

TEST_F(StagePack, ExportStageNamesItsInputAndOutput)
{
    const json t = pack(specFor(work(), images, "export_at_xml"));
    EXPECT_EQ(t["function"], "export_at_xml");
    EXPECT_EQ(t["at_path"], work() + "/kvat02.bin");
    EXPECT_EQ(t["xml_output_path"], work() + "/opatat.xml");
}

// The spec is held as text and not as a json value, so that a text that does not parse can be a
// case too.
struct RefusedPack {
    const char* name;
    std::string spec;
    int code;
};

TEST_F(StagePack, RefusedSpecsGiveTheirCodeOnTheSizeQuery)
{
    const RefusedPack cases[] = {
        {"not json", "{not json", 11003},
        {"unknown stage", specFor(work(), images, "densify").dump(), 11004},
        {"images not a list", json({{"task", "at"}, {"images", "x"}}).dump(), 11002},
        {"no photograph", specFor(work(), {}, "at").dump(), 11005},
    };
    for (const auto& c : cases) {
        int length = -1;
        // A null buffer of size 0 is the size query. A bad spec is refused in this first call,
        // where a good one would answer 11037, so a caller must look at the code before it
        // allocates.
        EXPECT_EQ(vorn_pack_task(c.spec.c_str(), nullptr, 0, &length), c.code) << c.name;
    }
    int length = -1;
    EXPECT_EQ(vorn_pack_task(nullptr, nullptr, 0, &length), 11002);
}

TEST_F(StagePack, PackFailHookFailsOnlyThatStage)
{
    // The hook's value is a stage and a code joined by a colon. It is still set when at is packed
    // below, which shows that the stage name is compared.
    ScopedEnv env("CORVA_PACK_FAIL", "opt_at:11021");
    int length = -1;
    EXPECT_EQ(vorn_pack_task(specFor(work(), images, "opt_at").dump().c_str(), nullptr, 0, &length), 11021);
    EXPECT_EQ(packText(specFor(work(), images, "at")).fillCode, 11000);
}

TEST_F(StagePack, NotJsonHookAnswersWithText)
{
    ScopedEnv env("CORVA_TEXT_NOT_JSON", "1");
    const auto a = packText(specFor(work(), images, "at"));
    ASSERT_EQ(a.fillCode, 11000);
    // An empty text would fail to parse as well, so this check is what proves that the hook put
    // some text there. The fill still answers 11000, so the code alone does not tell a caller that
    // the text is usable.
    EXPECT_FALSE(a.bytes.empty());
    EXPECT_TRUE(json::parse(a.bytes, nullptr, false).is_discarded());
}

struct FocalCase {
    const char* name;
    corva::PhotoMetadata md;
    int source;
    double focalPx;
};

corva::PhotoMetadata meta(int w, int h, const char* model, double mm, double mm35, double calibrated = 0)
{
    corva::PhotoMetadata m;
    m.width = w;
    m.height = h;
    m.model = model;
    m.focalMm = mm;
    m.focal35mm = mm35;
    // Without a calibrated value the field is left as the struct sets it, so the estimate sees no
    // calibration.
    if (calibrated > 0)
        m.calibratedFocalPx = calibrated;
    return m;
}

TEST(FocalEstimate, SourcesInOrderOfTrust)
{
    // The first case also has a model, a focal length and a 35 mm value, so it shows that
    // calibration beats them all. Expected values: the preset's 3666 px halved is 1833, the sensor
    // table gives 8.8 * 5472 / 13.2 = 3648, the 35 mm value 24 * 4000 / 36 = 2666.7, and the
    // default 1.2 * 4000 = 4800.
    const FocalCase cases[] = {
        {"xmp calibration wins", meta(5472, 3648, "TS-20", 8.8, 24, 3650.5), 1, 3650.5},
        {"built-in preset", meta(2640, 1978, "TS-52", 0, 0), 2, 3666.0 / 2},
        {"sensor table", meta(5472, 3648, "TS-20", 8.8, 24), 3, 8.8 * 5472 / 13.2},
        {"35 mm equivalent", meta(4000, 3000, "Unknown", 4.5, 24), 4, 24.0 * 4000 / 36},
        {"default estimate", meta(4000, 3000, "", 0, 0), 5, 4800},
    };
    for (const auto& c : cases) {
        const auto f = corva::estimateFocal(c.md);
        EXPECT_EQ(f.source, c.source) << c.name;
        EXPECT_NEAR(f.focalPx, c.focalPx, 1e-6) << c.name;
    }
}

} // namespace
