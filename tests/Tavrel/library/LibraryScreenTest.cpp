// The library screen headless: its model over fake and real stores, previews through the real
// preview player on stepped outputs, the wave preview's geometry, and the family library kit.
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "LibraryHarness.h"
#include "Tavrel/library/LibraryView.h"
#include "Tavrel/library/LibraryViewModel.h"
#include "Tavrel/library/TRLibraryKit.h"
#include "Tavrel/library/WavePreview.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/Log.h"
#include "platform/paths/AtomicFile.h"
#include "platform/ui/HeadlessFrame.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using testing::LibraryTest;

// ---- Fakes of what the screen calls

struct FakeTakes : LibraryTakeStore {
    std::vector<TavrelTake> list;
    fs::path folder = "/library";
    int reconciles = 0;
    std::vector<fs::path> imported;
    const std::vector<TavrelTake>& takes() const override { return list; }
    fs::path dir() const override { return folder; }
    void deleteTake(const TavrelTake& take) override {
        std::erase_if(list, [&](const TavrelTake& t) { return t.id == take.id; });
    }
    void importWAV(const fs::path& picked) override { imported.push_back(picked); }
    void reconcileSuite() override { ++reconciles; }
    std::uint64_t revision() const override { return 0; }
};

struct FakeRegistry : LibraryRegistry {
    std::vector<SuiteEntry> list;
    bool container = true;
    int loads = 0;
    std::uint64_t rev = 0;
    const std::vector<SuiteEntry>& entries() const override { return list; }
    bool hasContainer() const override { return container; }
    void loadRegistry() override {
        ++loads;
        ++rev;
    }
    std::optional<fs::path> audioURL(const SuiteEntry& e) const override {
        if (!container) return std::nullopt;
        return fs::path("/container/audio") / e.wavName;
    }
    std::uint64_t revision() const override { return rev; }
    void set(const std::vector<std::string>& owners) {
        list.clear();
        for (const std::string& owner : owners)
            list.push_back(SuiteEntry{.id = family::UUID::random(), .title = owner + " loop", .owner = owner});
        ++rev;
    }
};

struct FakePreview : LibraryPreview {
    std::optional<family::UUID> id;
    std::vector<std::pair<family::UUID, fs::path>> toggles;
    int stops = 0;
    void toggle(const family::UUID& i, const fs::path& url) override {
        toggles.push_back({i, url});
        id = id == i ? std::nullopt : std::optional(i);
    }
    void stop() override {
        ++stops;
        id.reset();
    }
    const std::optional<family::UUID>& playingID() const override { return id; }
};

struct ModelTest : ::testing::Test {
    FakeTakes takes;
    FakeRegistry registry;
    FakePreview preview;
    std::unique_ptr<LibraryViewModel> model = std::make_unique<LibraryViewModel>(takes, registry, preview);
    std::vector<std::string> ownerLabels() const {
        std::vector<std::string> labels;
        for (const std::string& o : model->owners()) labels.push_back(LibraryViewModel::ownerLabel(o));
        return labels;
    }
    std::vector<std::string> visibleOwners() const {
        std::vector<std::string> owners;
        for (const SuiteEntry* e : model->visibleEntries()) owners.push_back(e->owner);
        return owners;
    }
};

// ---- The model

TEST_F(ModelTest, OwnerListHidingAndANewPresentation) {
    registry.set({"velmo", "noxa", "velmo", "tavrel"});
    EXPECT_EQ(ownerLabels(), (std::vector<std::string>{"NOXA", "VELMO"}));
    EXPECT_EQ(visibleOwners(), (std::vector<std::string>{"velmo", "noxa", "velmo"}));

    model->toggleHidden("velmo");
    EXPECT_EQ(visibleOwners(), (std::vector<std::string>{"noxa"}));
    model->toggleHidden("noxa");
    EXPECT_TRUE(model->visibleEntries().empty());
    EXPECT_EQ(ownerLabels().size(), 2u) << "the chip bar stays while every owner is hidden";
    EXPECT_TRUE(model->isHidden("noxa"));
    EXPECT_EQ(model->sharedEmptyText(), LibraryViewModel::kNothingShared);
    model->toggleHidden("noxa");
    EXPECT_EQ(visibleOwners(), (std::vector<std::string>{"noxa"}));

    model = std::make_unique<LibraryViewModel>(takes, registry, preview);  // the sheet opened again
    EXPECT_EQ(visibleOwners().size(), 3u);
}

TEST_F(ModelTest, EmptyTexts) {
    struct Case {
        const char* name;
        std::vector<std::string> owners;
        bool container;
        std::optional<std::string> shared;
        std::size_t chips;
    } cases[] = {
        {"empty registry", {}, true, LibraryViewModel::kNothingShared, 0},
        {"no container", {}, false, LibraryViewModel::kNoContainer, 0},
        {"only our own entries", {"tavrel", "tavrel"}, true, LibraryViewModel::kNothingShared, 0},
        {"a sibling's entry", {"noxa"}, true, std::nullopt, 1},
    };
    EXPECT_EQ(model->takesEmptyText(), LibraryViewModel::kNoTakes);
    for (const Case& c : cases) {
        registry.set(c.owners);
        registry.container = c.container;
        EXPECT_EQ(model->sharedEmptyText(), c.shared) << c.name;
        EXPECT_EQ(model->owners().size(), c.chips) << c.name;
    }
    takes.list.push_back(TavrelTake{.id = family::UUID::random()});
    EXPECT_FALSE(model->takesEmptyText());
}

TEST(LibraryRowText, AppChips) {
    struct Case {
        std::vector<std::string> apps;
        std::vector<AppChip> chips;
    } cases[] = {
        {{"velmo", "tavrel", "noxa"}, {{"V", "velmo"}, {"N", "noxa"}}},
        {{"élan"}, {{"é", "élan"}}},  // a whole code point, not its first byte
        {{"", "skorra"}, {{"S", "skorra"}}},
        {{"tavrel"}, {}},
        {{"\xff"
          "bad"},
         {{"\xef\xbf\xbd",
           "\xff"
           "bad"}}},  // invalid bytes draw as U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(LibraryViewModel::appChips(c.apps), c.chips) << c.apps.size();
    EXPECT_EQ(LibraryViewModel::ownerLabel("velmo"), "VELMO");
    EXPECT_EQ(LibraryViewModel::ownerLabel("élan"), "éLAN");
}

TEST(LibraryRowText, MetaLine) {
    setenv("LC_TIME", "C", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    const family::Date date = std::chrono::system_clock::from_time_t(timegm(&t));
    EXPECT_EQ(LibraryViewModel::metaLine(12.34, date), "12.3s · Mar 5 · 09:07");
    EXPECT_EQ(LibraryViewModel::metaLine(0.05, date + std::chrono::hours(15)), "0.1s · Mar 6 · 00:07");
}

TEST_F(ModelTest, EventsRefreshOnAppearAndOnQuorvaneOnly) {
    model->appeared();
    EXPECT_EQ(registry.loads, 1);
    EXPECT_EQ(takes.reconciles, 1);
    for (int tab : {1, 0, 2, 1, 1, 2}) model->selectTab(tab);
    EXPECT_EQ(registry.loads, 3) << "each change to QUORVANE refreshes, nothing else does";
    EXPECT_EQ(takes.reconciles, 3);
    EXPECT_EQ(model->tab(), 2);
}

TEST_F(ModelTest, PreviewURLsAndDisappearing) {
    const TavrelTake take{.id = family::UUID::random(), .wavName = "T.wav"};
    registry.set({"noxa"});
    registry.list[0].wavName = "N.wav";
    model->previewTake(take);
    model->previewEntry(registry.list[0]);
    ASSERT_EQ(preview.toggles.size(), 2u);
    EXPECT_EQ(preview.toggles[0].second, fs::path("/library/T.wav"));
    EXPECT_EQ(preview.toggles[1].second, fs::path("/container/audio/N.wav"));
    EXPECT_TRUE(model->isPlaying(registry.list[0].id));
    model->disappeared();
    EXPECT_FALSE(preview.playingID());

    registry.container = false;  // no container: a shared row cannot be previewed
    model->previewEntry(registry.list[0]);
    EXPECT_EQ(preview.toggles.size(), 2u);
}

TEST_F(ModelTest, ImportPicksThroughTheBrowserAndKeepsTheTab) {
    char name[] = "/tmp/tavrel-import-XXXXXX";
    const fs::path dir = ::mkdtemp(name);
    std::ofstream(dir / "drums.flac") << "x";
    std::ofstream(dir / "voice.m4a") << "x";
    model->openImporter(dir);
    ASSERT_TRUE(model->importer());
    EXPECT_EQ(model->importer()->entries(), (std::vector<ui::FileBrowserEntry>{{"drums.flac", false}}));
    model->importer()->choose(model->importer()->entries()[0]);
    EXPECT_EQ(takes.imported, (std::vector<fs::path>{dir / "drums.flac"}));
    EXPECT_EQ(model->tab(), LibraryViewModel::collections);

    takes.imported.clear();
    model->openImporter(dir);
    model->importer()->cancel();
    model->importerClosed();
    EXPECT_TRUE(takes.imported.empty());
    EXPECT_FALSE(model->importer());
    fs::remove_all(dir);
}

// ---- Drawn headless: taps reach the model's actions

TEST_F(ModelTest, TheDrawnScreenRefreshesOnceAndRoutesTaps) {
    registry.set({"noxa", "velmo"});
    takes.list.push_back(TavrelTake{.id = family::UUID::random(), .title = "Take 1", .waveform = {1, 0, 0}});
    LibraryScreen screen(
        takes, registry,
        [](double, std::string* e) -> std::unique_ptr<audio::Stream> {
            *e = "no output here";
            return nullptr;
        },
        dispatch::mainQueue());
    ui::HeadlessFrame frame(ImVec2(640, 740));
    bool dismissed = false;
    auto draw = [&] { frame.frame([&] { drawLibraryView("library", screen, [&] { dismissed = true; }); }); };
    draw();
    draw();
    EXPECT_EQ(registry.loads, 1) << "appearing refreshes once, not per frame";

    frame.tap(0, ImVec2(524, 69));  // FOLDERS
    draw();
    EXPECT_EQ(screen.model().tab(), LibraryViewModel::folders);
    draw();
    frame.tap(0, ImVec2(320, 140));  // IMPORT WAV
    draw();
    EXPECT_TRUE(screen.model().importer());
    frame.tap(0, ImVec2(620, 22));  // Done, behind the import sheet: not reached
    draw();
    EXPECT_FALSE(dismissed);
}

TEST_F(ModelTest, ThePresenterBuildsTheScreenAfreshAtEachOpening) {
    registry.set({"noxa", "velmo"});
    LibraryPresenter presenter(
        takes, registry,
        [](double, std::string* e) -> std::unique_ptr<audio::Stream> {
            *e = "no output here";
            return nullptr;
        },
        dispatch::mainQueue());
    bool shown = true;
    ui::HeadlessFrame frame(ImVec2(800, 900));
    auto draw = [&] { frame.frame([&] { presenter.present("library", &shown); }); };
    draw();
    ASSERT_NE(presenter.screen(), nullptr);
    EXPECT_EQ(registry.loads, 1);
    presenter.screen()->model().selectTab(LibraryViewModel::folders);
    presenter.screen()->model().toggleHidden("noxa");
    frame.pressKey(ImGuiKey_Escape);
    draw();
    draw();
    EXPECT_FALSE(shown);
    EXPECT_EQ(presenter.screen(), nullptr);

    shown = true;  // opened again: COLLECTIONS, every owner shown, refreshed on appearing
    draw();
    ASSERT_NE(presenter.screen(), nullptr);
    EXPECT_EQ(presenter.screen()->model().tab(), LibraryViewModel::collections);
    EXPECT_FALSE(presenter.screen()->model().isHidden("noxa"));
    EXPECT_EQ(registry.loads, 2);
}

// ---- Over the real stores and the real preview player

// The stream a player owns, playing into a stepped output the test keeps: a replaced or stopped
// preview's output can still be stepped, and heard to be silent, once its player is gone.
struct KeptOutput final : audio::Stream {
    explicit KeptOutput(std::shared_ptr<audio::SteppedOutput> target) : out(std::move(target)) {
        api = out->api;
        sampleRate = out->sampleRate;
    }
    bool start(audio::StreamClient* client, std::string* error) override { return out->start(client, error); }
    void stop() override { out->stop(); }
    bool healthy() const override { return true; }
    bool inputPresent() const override { return true; }
    std::shared_ptr<audio::SteppedOutput> out;
};

// A take library on a temp root whose previews play on stepped outputs.
struct ScreenTest : LibraryTest {
    std::vector<std::shared_ptr<audio::SteppedOutput>> outputs;
    audio::OutputOpener keptOutputs() {
        return [this](double, std::string*) {
            outputs.push_back(std::make_shared<audio::SteppedOutput>(48000));
            return std::make_unique<KeptOutput>(outputs.back());
        };
    }
    PreviewPlayer player{keptOutputs(), dispatch::mainQueue()};
    TavrelLibraryTakes takes{*library};
    QuorVaneRegistry shared{*registry};
    LibraryViewModel model{takes, shared, player};

    // A take of `frames` frames whose left side ramps from 0 by `step` per frame.
    TavrelTake importRamp(const char* name, int frames, float step = 1e-4f) {
        std::vector<float> stereo;
        for (int i = 0; i < frames; ++i) {
            stereo.push_back(i * step);
            stereo.push_back(0.5f);
        }
        const fs::path file = root.path / name;
        testing::writeSoundFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, stereo);
        std::optional<TavrelTake> take = library->importWAV(file);
        EXPECT_TRUE(take);
        settle();
        return *take;
    }
    // The left channel of one buffer of the newest output.
    std::vector<float> listen(uint32_t frames = 64) {
        std::vector<float> l(frames), r(frames);
        outputs.back()->step(frames, l.data(), r.data());
        return l;
    }
    // Plays the current preview to its end and waits until its end is on the main queue.
    void playToTheEnd() {
        while (!player.player()->finished()) listen(256);
        while (!dispatch::mainQueue().waitForWork(1.0)) {}
    }
};

TEST_F(ScreenTest, PreviewSequences) {
    const TavrelTake a = importRamp("a.wav", 2000), b = importRamp("b.wav", 2000);
    // The same id twice starts, then stops.
    model.previewTake(a);
    EXPECT_TRUE(model.isPlaying(a.id));
    EXPECT_FLOAT_EQ(listen()[10], 10e-4f);
    model.previewTake(a);
    EXPECT_FALSE(player.playingID());
    EXPECT_EQ(player.player(), nullptr);

    // B while A plays: A's output goes silent, only B is heard.
    model.previewTake(a);
    const std::shared_ptr<audio::SteppedOutput> outA = outputs.back();
    model.previewTake(b);
    EXPECT_EQ(player.playingID(), b.id);
    float l[8], r[8];
    outA->step(8, l, r);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(listen()[0], 0.0f);
    EXPECT_FLOAT_EQ(listen()[1], 65e-4f) << "B plays on from where it was";

    // Played to its end: playingID clears on the main queue, the player stays; the same id
    // then starts again from its first frame.
    playToTheEnd();
    dispatch::mainQueue().pump();
    EXPECT_FALSE(player.playingID());
    EXPECT_NE(player.player(), nullptr);
    model.previewTake(b);
    EXPECT_EQ(player.playingID(), b.id);
    const std::vector<float> again = listen();
    EXPECT_FLOAT_EQ(again[0], 0.0f);
    EXPECT_FLOAT_EQ(again[5], 5e-4f);
}

TEST_F(ScreenTest, AMissingFileSaysSoAndNothingPlays) {
    const TavrelTake a = importRamp("a.wav", 500), b = importRamp("b.wav", 500);
    fs::remove(library->dir() / b.wavName);
    model.previewTake(a);
    log::Capture capture;
    model.previewTake(b);
    EXPECT_FALSE(player.playingID()) << "A was stopped before B failed";
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_NE(capture.lines()[0].find("⚠️ preview play failed: "), std::string::npos) << capture.lines()[0];
    EXPECT_NE(capture.lines()[0].find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(model.isPlaying(a.id));
    EXPECT_FALSE(model.isPlaying(b.id));
}

// Each time the screen shows, every take's file is looked at: a row whose file is gone, empty or
// not audio says so; one whose file came back is fine again.
TEST_F(ScreenTest, RowsSayWhenTheirFileIsMissingOrUnreadable) {
    const TavrelTake fine = importRamp("fine.wav", 500), gone = importRamp("gone.wav", 500),
                     empty = importRamp("empty.wav", 500), junk = importRamp("junk.wav", 500),
                     folder = importRamp("folder.wav", 500);
    const std::string goneBytes = testing::readAll(library->dir() / gone.wavName);
    fs::remove(library->dir() / gone.wavName);
    testing::writeAll(library->dir() / empty.wavName, "");
    testing::writeAll(library->dir() / junk.wavName, "RIFF-not-really");
    fs::remove(library->dir() / folder.wavName);
    fs::create_directories(library->dir() / folder.wavName);
    EXPECT_EQ(model.fileProblem(gone), std::nullopt) << "not looked at yet";

    model.appeared();
    settle();
    const struct {
        const TavrelTake& take;
        std::optional<std::string> problem;
    } cases[] = {
        {fine, std::nullopt},
        {gone, LibraryViewModel::kFileMissing},
        {empty, LibraryViewModel::kFileEmpty},
        {junk, LibraryViewModel::kFileUnreadable},
        {folder, LibraryViewModel::kFileUnreadable},
    };
    for (const auto& c : cases) EXPECT_EQ(model.fileProblem(c.take), c.problem) << c.take.title;

    testing::writeAll(library->dir() / gone.wavName, goneBytes);
    model.disappeared();
    model.appeared();
    settle();
    EXPECT_EQ(model.fileProblem(gone), std::nullopt);
}

TEST_F(ScreenTest, ALateFinishOfAnEarlierPreviewLeavesTheNextPlaying) {
    const TavrelTake a = importRamp("a.wav", 300), b = importRamp("b.wav", 48000);
    model.previewTake(a);
    playToTheEnd();  // A's end is queued, not yet handled
    model.previewTake(b);
    dispatch::mainQueue().pump();
    EXPECT_EQ(player.playingID(), b.id);
    EXPECT_FLOAT_EQ(listen()[3], 3e-4f);
}

TEST_F(ScreenTest, DisappearingStopsThePreviewAndASwipeDeletesThroughTheStore) {
    const TavrelTake a = importRamp("a.wav", 500), b = importRamp("b.wav", 500);
    model.appeared();
    settle();
    ASSERT_TRUE(entryFor(a.id)) << "reconciled into the registry";
    model.previewTake(a);
    model.disappeared();
    EXPECT_FALSE(player.playingID());
    EXPECT_EQ(listen()[5], 0.0f);

    model.deleteTake(model.takes()[model.takes()[0].id == a.id ? 0 : 1]);
    settle();
    ASSERT_EQ(library->takes().size(), 1u);
    EXPECT_EQ(library->takes()[0].id, b.id);
    EXPECT_FALSE(fs::exists(library->dir() / a.wavName));
    EXPECT_FALSE(entryFor(a.id));
}

// ---- Wave preview

TEST(WavePreview, Geometry) {
    const auto bars = [](std::span<const float> bins, float w, float h) {
        return WavePreview{.bins = bins}.bars(w, h);
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(bars({}, 300, 20).empty());

    const std::vector<float> one{0.3f};
    const auto single = bars(one, 300, 20);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_FLOAT_EQ(single[0].x, 0);
    EXPECT_FLOAT_EQ(single[0].w, 299.5f);
    EXPECT_NEAR(single[0].h, 0.92f * 20, 1e-4);
    EXPECT_NEAR(single[0].y, 0.8f, 1e-4) << "H = 20: 18.4 high, its top 0.8 below the view's";

    const std::vector<float> zeros(4, 0.0f);
    for (const BarRect& b : bars(zeros, 100, 40)) EXPECT_EQ(b, (BarRect{b.x, 19.5f, 24.5f, 1.0f}));

    const std::vector<float> quiet{0.025f, 0.01f};
    EXPECT_NEAR(bars(quiet, 100, 100)[0].h, 46.0f, 1e-3) << "scaled against 0.05";

    const std::vector<float> odd{nan, 0.5f, -1.0f, std::numeric_limits<float>::infinity(), 0.25f};
    const auto rects = bars(odd, 50, 100);
    ASSERT_EQ(rects.size(), 5u);
    EXPECT_NEAR(rects[1].h, 92.0f, 1e-3) << "the peak is over finite values";
    for (int i : {0, 2, 3}) EXPECT_EQ(rects[i].h, 1.0f) << i;
    EXPECT_NEAR(rects[4].h, 46.0f, 1e-3);

    // Many more bins than columns: one bar per column, its loudest bin, none overlapping.
    std::vector<float> many(1'000'000, 0.1f);
    many[500'000] = 1.0f;
    many[0] = nan;
    const auto capped = bars(many, 300, 20);
    ASSERT_LE(capped.size(), 300u);
    for (std::size_t i = 1; i < capped.size(); ++i) EXPECT_LE(capped[i - 1].x + capped[i - 1].w, capped[i].x);
    EXPECT_NEAR(capped[150].h, 18.4f, 1e-3);
    EXPECT_NEAR(capped[0].h, 1.84f, 1e-3);
    EXPECT_EQ(bars(many, 0, 20).size(), 0u);
}

// ---- The family library kit

TEST(LibraryKit, ItemJSON) {
    const std::string base = R"("id": "6B29FC40-CA47-1067-B31D-00DD010662DA", "title": "Loop",
        "createdAt": "2024-05-01T12:00:00Z", "durationSec": 2.5, "sampleRate": 48000,
        "waveform": [0.5, 1], "sections": [0, 1.25], "wavName": "a.wav")";
    struct Case {
        const char* name;
        std::string json;
        bool decodes;
        std::optional<std::string> seal;
    } cases[] = {
        {"seal present", "{" + base + R"(, "seal": "s1"})", true, "s1"},
        {"seal absent", "{" + base + "}", true, std::nullopt},
        {"seal null", "{" + base + R"(, "seal": null})", true, std::nullopt},
        {"unknown keys", R"({"extra": [1, {"x": 2}], )" + base + "}", true, std::nullopt},
        {"no sections", "{" + std::string(R"("id": "6B29FC40-CA47-1067-B31D-00DD010662DA", "title": "Loop",
            "createdAt": "2024-05-01T12:00:00Z", "durationSec": 2.5, "sampleRate": 48000,
            "waveform": [0.5, 1], "wavName": "a.wav"})"),
         false, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<TRLibraryItem> item = decodeLibraryItem(c.json, 1 << 20, &error);
        ASSERT_EQ(item.has_value(), c.decodes) << c.name << ": " << error;
        if (!item) {
            EXPECT_NE(error.find("sections"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(item->seal, c.seal) << c.name;
        EXPECT_EQ(item->sections, (std::vector<double>{0, 1.25}));
        const std::string again = *encodeLibraryItem(*item);
        EXPECT_EQ(again.find("\"seal\"") != std::string::npos, c.seal.has_value()) << again;
        EXPECT_EQ(decodeLibraryItem(again, 1 << 20), item) << c.name;
        EXPECT_EQ(hashValue(*decodeLibraryItem(again, 1 << 20)), hashValue(*item));
    }
}

TRLibraryItem kitItem(const char* title, std::optional<std::string> seal) {
    return {.id = family::UUID::random(),
            .title = title,
            .createdAt = family::nowWholeSeconds(),
            .durationSec = 2.5,
            .sampleRate = 48000,
            .waveform = {0.25f, 1},
            .sections = {0, 1.25},
            .wavName = std::string(title) + ".wav",
            .seal = std::move(seal)};
}

TEST(LibraryKit, StoreKeepsItsItemsInItsFolderAndNeverWritesOverAFileItCannotRead) {
    const testing::TempRoot root;
    const fs::path dir = root.path / "Drops";
    TRLibraryStore store("app.quorvane.tavrel", dir);
    EXPECT_TRUE(store.load()) << "no file is no items";
    EXPECT_TRUE(store.items().empty());

    const std::vector<TRLibraryItem> items{kitItem("b", "s1"), kitItem("a", std::nullopt)};
    const std::uint64_t before = store.revision();
    store.setItems(items);
    EXPECT_GT(store.revision(), before);
    ASSERT_TRUE(store.save());
    // Each record reads as one item on its own; the order is the one held.
    const auto array = nlohmann::json::parse(testing::readAll(dir / "items.json"));
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(decodeLibraryItem(array[1].dump(), 1 << 20), items[1]);
    EXPECT_FALSE(array[1].contains("seal"));
    TRLibraryStore again("app.quorvane.tavrel", dir);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.items(), items);

    // A record missing "sections": nothing is shown and nothing is lost.
    auto broken = array;
    broken[0].erase("sections");
    ASSERT_EQ(paths::writeFileAtomically(dir / "items.json", broken.dump()), std::error_code());
    const log::Capture capture;
    std::string error;
    EXPECT_FALSE(again.load(&error));
    EXPECT_NE(error.find("items[0].sections"), std::string::npos) << error;
    EXPECT_TRUE(again.items().empty());
    again.setItems(items);
    EXPECT_FALSE(again.save(&error));
    EXPECT_EQ(error, (dir / "items.json").string() + " did not read when loaded — left as it is");
    EXPECT_EQ(nlohmann::json::parse(testing::readAll(dir / "items.json")), broken);
    EXPECT_EQ(capture.lines().size(), 2u);

    // An item that cannot be written leaves the file as it was.
    TRLibraryStore other("x", root.path / "Other");
    TRLibraryItem nan = items[0];
    nan.durationSec = std::numeric_limits<double>::quiet_NaN();
    other.setItems({nan});
    EXPECT_FALSE(other.save(&error));
    EXPECT_FALSE(fs::exists(root.path / "Other" / "items.json"));
}

defaults::Data bytesOf(std::string_view text) { return defaults::Data(text.begin(), text.end()); }

TEST(LibraryKit, FolderBookmarksKeepTheirListUnderTheirKey) {
    defaults::MemorySettings settings;
    TRFolderBookmarks bookmarks(settings, "tr.folders");
    EXPECT_TRUE(bookmarks.load());
    EXPECT_TRUE(bookmarks.folders().empty());

    const auto id = *family::UUID::parse("6B29FC40-CA47-1067-B31D-00DD010662DA");
    const std::vector<TRBookmarkFolder> folders{{id, "Loops/Ä", {0x00, 0xFF, 0x7B}}};
    bookmarks.setFolders(folders);
    ASSERT_TRUE(bookmarks.save());
    const auto stored = settings.dataForKey("tr.folders");
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()),
              R"([{"id":"6B29FC40-CA47-1067-B31D-00DD010662DA","name":"Loops\/Ä","bookmark":"AP97"}])");
    TRFolderBookmarks again(settings, "tr.folders");
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.folders(), folders);
    EXPECT_EQ(hashValue(again.folders()[0]), hashValue(folders[0]));

    // Values that do not read are left as they are.
    const log::Capture capture;
    const std::pair<const char*, defaults::DefaultsValue> unreadable[] = {
        {"text", defaults::DefaultsValue(std::string("[]"))},
        {"bad Base64", defaults::DefaultsValue(bytesOf(R"([{"id":"6B29FC40-CA47-1067-B31D-00DD010662DA",)"
                                                       R"("name":"x","bookmark":"!!"}])"))},
    };
    for (const auto& [name, value] : unreadable) {
        settings.set("tr.folders", value);
        std::string error;
        EXPECT_FALSE(again.load(&error)) << name;
        EXPECT_NE(error.find("tr.folders"), std::string::npos) << error;
        EXPECT_TRUE(again.folders().empty()) << name;
        again.setFolders(folders);
        EXPECT_FALSE(again.save()) << name;
        EXPECT_EQ(settings.object("tr.folders"), value) << name;
    }
}

TEST(LibraryKit, PickersHandOverTheFirstURLOnly) {
    std::vector<fs::path> picked;
    const TRAudioImporter::Coordinator audio{[&](const fs::path& p) { picked.push_back(p); }};
    audio.didPickDocuments({"/a.wav", "/b.wav", "/c.wav"});
    audio.didPickDocuments({});
    const TRFolderPicker::Coordinator folder{[&](const fs::path& p) { picked.push_back(p); }};
    folder.didPickDocuments({"/Music"});
    EXPECT_EQ(picked, (std::vector<fs::path>{"/a.wav", "/Music"}));
}

TEST_F(ScreenTest, KitPreviewStopsOnlyForItsCurrentPlayer) {
    const TavrelTake a = importRamp("a.wav", 300), b = importRamp("b.wav", 48000);
    // A queue of its own on a clock that stands still: the progress ticker never fires, so the
    // only block that can arrive is a preview's end.
    dispatch::MainQueue queue(std::make_shared<dispatch::ManualClock>());
    TRPreviewPlayer kit(queue);
    const std::uint64_t before = kit.revision();
    kit.stop();
    EXPECT_EQ(kit.revision(), before + 2) << "a stop announces both fields";

    auto open = [&](const TavrelTake& t) {
        std::string error;
        std::shared_ptr<audio::FilePlayer> p =
            audio::FilePlayer::open((library->dir() / t.wavName).string(), keptOutputs(), &error);
        EXPECT_TRUE(p) << error;
        return p;
    };
    std::shared_ptr<audio::FilePlayer> playerA = open(a);
    ASSERT_TRUE(kit.start(a.id, playerA));
    while (!playerA->finished()) listen(256);
    while (!queue.waitForWork(1.0)) {}
    ASSERT_TRUE(kit.start(b.id, open(b)));  // A's end is still queued
    queue.pump();
    EXPECT_EQ(kit.playingID(), b.id);
    EXPECT_TRUE(kit.player());

    kit.audioPlayerDidFinishPlaying(kit.player(), true);  // B's own end
    queue.pump();
    EXPECT_FALSE(kit.playingID());
    EXPECT_FALSE(kit.player());
    EXPECT_EQ(kit.progress(), 0);
}

}  // namespace
}  // namespace tavrel
