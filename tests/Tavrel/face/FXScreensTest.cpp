// The effect screens' models over a chain of fake units and a main queue the test pumps: the
// picker's listing and loads, the sheet's layout, the slot card and the parameter rows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Tavrel/engine/InputFXHarness.h"
#include "Tavrel/face/FXChainModel.h"
#include "Tavrel/face/FXNodeCardModel.h"
#include "Tavrel/face/FXParamRowModel.h"
#include "Tavrel/face/FXPickerModel.h"
#include "Tavrel/face/FXScreens.h"
#include "platform/ui/HeadlessFrame.h"
#include "platform/ui/Presenters.h"
#include "platform/units/SystemUnits.h"

namespace tavrel {
namespace {

using testing::ChainFixture;
using units::FakeBehaviour;
using units::fourCC;

// A chain over fakes, with what the picker's actions reported.
struct PickerFixture : ChainFixture {
    // Goals the picker handed to its success callback, in call order. A failed, dropped or refused
    // load must leave this empty, while a success adds "fx" once.
    std::vector<std::string> ticks;
    int dismissals = 0;
    std::unique_ptr<FXPickerModel> picker(int slot) {
        // Both callbacks capture this fixture, so the fixture has to outlive the picker. The tests
        // declare it first, which makes C++ destroy it last.
        auto m = std::make_unique<FXPickerModel>(
            *chain, slot, 48000, [this](std::string_view goal) { ticks.emplace_back(goal); }, [this] { ++dismissals; });
        // The picker comes back already shown, so a test can read the listing or choose an effect
        // at once.
        m->appear();
        return m;
    }
    // The one block a plug-in load always posts (installed, failed or dropped) has run.
    void awaitCompletion(size_t blocks = 1) { ASSERT_TRUE(queue.pumpUntilRan(blocks)); }
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. The edit
// starts from a default FakeBehaviour and changes just the fields the test cares about.
FakeBehaviour behaviour(void (*edit)(FakeBehaviour&)) {
    FakeBehaviour b;
    edit(b);
    return b;
}

// A plug-in whose instantiation takes a while on the component worker.
FakeBehaviour slowToLoad(int ms) {
    FakeBehaviour b;
    b.instantiateDelayMs = ms;
    return b;
}

// Keeps the order of the input, so comparing the result with a literal list checks the sorting as
// well as the contents.
std::vector<std::string> names(const std::vector<InputFXChain::ComponentInfo>& effects) {
    std::vector<std::string> out;
    for (const auto& e : effects) out.push_back(e.name);
    return out;
}

// [SECTION] Listing

TEST(FXPickerListing, EachIdOnceBothTypesAndSortedByNameWithoutCase) {
    PickerFixture f;
    auto delay = units::fakeComponent("delay", fourCC("dl01"), false, {});
    f.manager.addComponent(delay);
    f.manager.addComponent(delay);  // reported twice: listed once
    f.manager.addComponent(units::fakeComponent("Chorus", fourCC("ch01"), false, {}));
    auto compressor = units::fakeComponent("compressor", fourCC("cp01"), false, {});
    f.manager.addComponent(compressor);
    compressor.record.description.componentType = units::kTypeMusicEffect;  // same codes, other type
    f.manager.addComponent(compressor);

    auto picker = f.picker(0);
    EXPECT_FALSE(picker->listing());
    // Five additions give four entries: the second "delay" is folded into the first, while both
    // compressors stay because their component types differ.
    EXPECT_EQ(names(picker->effects()), (std::vector<std::string>{"Chorus", "compressor", "compressor", "delay"}));
    // Equal names and codes are not enough to make two entries the same. If the id left out the
    // type, choosing one compressor could load the other.
    EXPECT_NE(picker->effects()[1].id, picker->effects()[2].id);
    EXPECT_FALSE(picker->showsEmptyState());
}

TEST(FXPickerListing, AnEmptyCatalogueShowsTheEmptyState) {
    PickerFixture f;  // a manager without the built-in units
    auto picker = f.picker(0);
    EXPECT_TRUE(picker->showsEmptyState());
    EXPECT_STREQ(FXPickerModel::kEmptyTitle, "No AUv3 effects found");
    picker->cancel();
    EXPECT_EQ(f.dismissals, 1);
}

TEST(FXPickerListing, WaitsForTheScanOfInstalledPlugIns) {
    PickerFixture f;
    // The promise holds the scan open, so the waiting state can be observed without relying on
    // timing. The scan has to run on another thread: on this one, gate.wait() would block before
    // set_value() is reached.
    std::promise<void> release;
    auto gate = release.get_future().share();
    f.manager.loadCatalogue([gate] {
        gate.wait();
        return std::vector<units::Component>{units::fakeComponent("Scanned", fourCC("sc01"), true, {})};
    });
    auto picker = f.picker(0);
    EXPECT_TRUE(picker->listing());
    EXPECT_FALSE(picker->showsEmptyState());
    release.set_value();
    // Releasing the scan does not finish the listing by itself. Its result reaches the picker
    // through the main queue, which moves only while the test pumps it.
    ASSERT_TRUE(f.queue.pumpUntil([&] { return !picker->listing(); }));
    EXPECT_EQ(names(picker->effects()), std::vector<std::string>{"Scanned"});
}

// [SECTION] Picker

TEST(FXPicker, ABuiltInSuccessTicksFxOnceAndDismisses) {
    PickerFixture f;
    // The false makes this a built-in unit. Such a load finishes inside choose(), so the checks
    // below follow directly, without pumping the queue.
    const auto gain = f.add("Gain", fourCC("gn01"), false);
    auto picker = f.picker(1);
    picker->choose(gain);
    EXPECT_EQ(f.ticks, std::vector<std::string>{"fx"});
    EXPECT_EQ(f.dismissals, 1);
    EXPECT_TRUE(f.chain->isLoaded(1));
    EXPECT_FALSE(picker->loadingID());
    EXPECT_FALSE(picker->errorMsg());
}

TEST(FXPicker, AFailedLoadShowsItsMessageReenablesTheRowsAndLeavesTheSlotEmpty) {
    PickerFixture f;
    const auto good = f.add("Good", fourCC("gd01"), false);
    // The failure is set on initialization of a built-in unit, so the error also arrives inside
    // choose() and the checks need no wait.
    const auto bad = f.add("Bad", fourCC("bd01"), false,
                           behaviour([](FakeBehaviour& b) { b.v2Failure = units::FakeV2Failure::initialize; }));
    // load() returns the error, if there is one, so nullopt means that the unit is installed.
    // Filling the slot first is what gives the check for an empty slot below its meaning.
    ASSERT_EQ(f.load(good, 0), std::nullopt);
    auto picker = f.picker(0);
    picker->choose(bad);
    EXPECT_EQ(picker->errorMsg(), "v2 initialize failed: -50");
    EXPECT_FALSE(picker->rowsDisabled());
    EXPECT_FALSE(f.chain->isLoaded(0));  // the previous effect went before the new load
    EXPECT_TRUE(f.ticks.empty());
    EXPECT_EQ(f.dismissals, 0);
    // A new choice is possible again, and clears the message.
    picker->choose(good);
    EXPECT_FALSE(picker->errorMsg());
    EXPECT_TRUE(f.chain->isLoaded(0));
}

// A slow plug-in load that ends after its picker went, by each route: nothing is installed and
// nothing calls back.
TEST(FXPicker, ALoadOutlivingItsPickerIsDropped) {
    struct Case {
        const char* name;
        // Takes the unique_ptr by reference so that one signature also covers the route that
        // destroys the picker.
        void (*close)(std::unique_ptr<FXPickerModel>&);
    };
    const Case cases[] = {
        {"cancel", [](std::unique_ptr<FXPickerModel>& p) { p->cancel(); }},
        {"disappear", [](std::unique_ptr<FXPickerModel>& p) { p->disappear(); }},
        {"destroyed without a disappear", [](std::unique_ptr<FXPickerModel>& p) { p.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PickerFixture f;
        const auto slow = f.add("Slow", fourCC("sl01"), true, slowToLoad(20));
        auto picker = f.picker(2);
        picker->choose(slow);
        EXPECT_TRUE(picker->isLoading(slow));
        EXPECT_TRUE(picker->rowsDisabled());
        c.close(picker);
        // The load posts its block even when the result is dropped. Pumping it first matters:
        // checked earlier, the slot would be empty simply because the load had not ended yet.
        // Dismissals are not checked, since cancel() itself calls the dismiss action.
        f.awaitCompletion();
        EXPECT_FALSE(f.chain->isLoaded(2));
        EXPECT_TRUE(f.ticks.empty());
        // In the destroyed case the pointer is null by now, so there is no picker left to ask for
        // a message.
        if (picker) {
            EXPECT_FALSE(picker->errorMsg());
        }
    }
}

TEST(FXPicker, ASecondChoiceWhileLoadingIsIgnored) {
    PickerFixture f;
    const auto slow = f.add("Slow", fourCC("sl01"), true, slowToLoad(5));
    const auto other = f.add("Other", fourCC("ot01"), false);
    auto picker = f.picker(0);
    picker->choose(slow);
    // Taken after the first choice and compared after the second. An equal number shows that the
    // second choice did not start a load in the chain, which would have made the pending one
    // stale.
    const uint64_t generation = f.chain->loadGenerations[0];
    picker->choose(other);
    EXPECT_EQ(picker->loadingID(), slow.id);
    EXPECT_EQ(f.chain->loadGenerations[0], generation);
    // The ignored choice must not harm the first one: "Slow" still installs, with one tick and one
    // dismissal.
    f.awaitCompletion();
    EXPECT_EQ(f.chain->slotNames[0], "Slow");
    EXPECT_EQ(f.ticks, std::vector<std::string>{"fx"});
    EXPECT_EQ(f.dismissals, 1);
}

TEST(FXPicker, TitlesAndTheBadSlot) {
    PickerFixture f;
    const auto gain = f.add("Gain", fourCC("gn01"), false);
    EXPECT_EQ(f.picker(0)->title(), "FX Slot 1");
    EXPECT_EQ(f.picker(3)->title(), "FX Slot 4");
    // The slots run from 0 to 3 and the titles count from 1, so 4 and -1 are the nearest values
    // outside the range on each side. Both are refused inside choose(), with no load left pending.
    for (int slot : {4, -1}) {
        auto picker = f.picker(slot);
        picker->choose(gain);
        EXPECT_EQ(picker->errorMsg(), "Bad slot");
        EXPECT_FALSE(picker->loadingID());
    }
    EXPECT_TRUE(f.ticks.empty());
}

// [SECTION] The sheet

struct SheetFixture : PickerFixture {
    // A default member initializer runs after the base fixture is built, so add() already has a
    // manager to work with. "Gain" is therefore in the catalogue before a test creates a sheet or
    // a picker.
    InputFXChain::ComponentInfo gain = add("Gain", fourCC("gn01"), false);
    // The callbacks capture this fixture, so the sheet must go before it. Unlike picker(), this
    // calls no appear(): layout() and card() answer straight after construction.
    std::unique_ptr<FXChainModel> sheet(int patch) {
        return std::make_unique<FXChainModel>(
            *chain, patch, [] { return 48000.0; }, [this](std::string_view goal) { ticks.emplace_back(goal); },
            dispatch::mainQueue());
    }
};

TEST(FXChainSheet, CardsAndTheAddTileOfThePairShown) {
    struct Case {
        const char* name;
        std::vector<int> loaded;
        int patch;
        FXChainModel::Layout shown;
    };
    // A layout is the loaded slots of the pair shown, followed by the slot the add tile would
    // fill. Patch 0 shows slots 0 and 1, patch 1 shows slots 2 and 3. The tile takes the first
    // free slot: with slot 1 loaded it offers 0, and with slots 2 and 3 loaded there is no tile.
    // Effects in the other pair do not count.
    const Case cases[] = {
        {"empty A", {}, 0, {{}, 0}},
        {"empty B", {}, 1, {{}, 2}},
        {"slot 1 only", {1}, 0, {{1}, 0}},
        {"full pair", {2, 3}, 1, {{2, 3}, std::nullopt}},
        {"the other pair full", {0, 1}, 1, {{}, 2}},
        {"patch 7 clamps to B", {3}, 7, {{3}, 2}},
        {"patch -2 clamps to A", {0}, -2, {{0}, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f;
        for (int s : c.loaded) ASSERT_EQ(f.load(f.gain, s), std::nullopt);
        EXPECT_EQ(f.sheet(c.patch)->layout(), c.shown);
    }
}

TEST(FXChainSheet, RemoveUnloadsRebuildsAndRetargetsTheTile) {
    SheetFixture f;
    ASSERT_EQ(f.load(f.gain, 0), std::nullopt);
    ASSERT_EQ(f.load(f.gain, 1), std::nullopt);
    auto sheet = f.sheet(0);
    // This reference is not used after remove(). A new version brings fresh card state, so the
    // check at the end asks the sheet for the card again.
    FXNodeCardModel& card = sheet->card(0);
    card.collapsed = true;
    card.remove();
    EXPECT_FALSE(f.chain->isLoaded(0));
    EXPECT_EQ(sheet->version(), 1);
    // Slot 1 keeps its card and does not move down. The tile goes back to slot 0, now the first
    // free one of the pair.
    EXPECT_EQ(sheet->layout(), (FXChainModel::Layout{{1}, 0}));
    EXPECT_FALSE(sheet->card(0).collapsed);  // a new version starts the cards afresh
}

TEST(FXChainSheet, SwitchingThePatchKeepsBothPairsLoaded) {
    SheetFixture f;
    ASSERT_EQ(f.load(f.gain, 0), std::nullopt);
    ASSERT_EQ(f.load(f.gain, 3), std::nullopt);
    auto sheet = f.sheet(0);
    sheet->setPatch(1);
    EXPECT_EQ(sheet->layout(), (FXChainModel::Layout{{3}, 2}));
    sheet->setPatch(0);
    EXPECT_EQ(sheet->layout(), (FXChainModel::Layout{{0}, 1}));
    EXPECT_TRUE(f.chain->isLoaded(0));
    EXPECT_TRUE(f.chain->isLoaded(3));
    // The version counts rebuilds of the cards, and changing the pair is not one of them.
    EXPECT_EQ(sheet->version(), 0);
}

TEST(FXChainSheet, EveryCloseOfThePickerDropsItsLoadAndRebuilds) {
    SheetFixture f;
    const auto slow = f.add("Slow", fourCC("sl01"), true, slowToLoad(5));
    auto sheet = f.sheet(1);
    // add() sets pickerSlot and creates the picker model for that slot, ready for a choice even
    // though nothing is drawn in this test.
    sheet->add(2);
    ASSERT_NE(sheet->picker(), nullptr);
    EXPECT_EQ(sheet->pickerSlot, SlotRef{2});
    EXPECT_EQ(sheet->picker()->title(), "FX Slot 3");
    sheet->picker()->choose(slow);
    // Closed by the scrim or Escape: the presenter clears the item and runs the closing action.
    sheet->pickerSlot.reset();
    // The test plays the presenter here, in its order: first the item is cleared, then the closing
    // action runs. That action lets the picker go, which drops its load, and raises the version.
    // The slot stays readable through lastPickerSlot() after pickerSlot is empty.
    sheet->pickerClosed();
    EXPECT_EQ(sheet->version(), 1);
    EXPECT_EQ(sheet->picker(), nullptr);
    EXPECT_EQ(sheet->lastPickerSlot(), 2);
    f.awaitCompletion();
    EXPECT_FALSE(f.chain->isLoaded(2));
    EXPECT_TRUE(f.ticks.empty());

    // A success closes it through the item too.
    sheet->add(2);
    // A built-in load succeeds inside choose(), and its dismissal clears pickerSlot. The closing
    // action is still the presenter's job, so the test calls it next. The single tick at the end
    // comes from this load, not from the dropped one.
    sheet->picker()->choose(f.gain);
    EXPECT_FALSE(sheet->pickerSlot);
    sheet->pickerClosed();
    EXPECT_EQ(sheet->version(), 2);
    EXPECT_TRUE(f.chain->isLoaded(2));
    EXPECT_EQ(f.ticks, std::vector<std::string>{"fx"});
}

TEST(FXChainSheet, ASheetClosedUnderAPendingLoadLeavesTheSlotEmpty) {
    SheetFixture f;
    const auto slow = f.add("Slow", fourCC("sl01"), true, slowToLoad(5));
    auto sheet = f.sheet(0);
    sheet->add(0);
    sheet->picker()->choose(slow);
    sheet.reset();  // the parent sheet or the window went; no closing action ran
    // The completion runs with both the sheet and its picker gone, so it must reach neither of
    // them.
    f.awaitCompletion();
    EXPECT_FALSE(f.chain->isLoaded(0));
    EXPECT_TRUE(f.ticks.empty());
}

// [SECTION] The card

TEST(FXNodeCard, TheFailureLineCountsAndStaysWhenCollapsed) {
    ChainFixture f;
    const auto failing =
        f.add("Failing", fourCC("fl01"), true,
              behaviour([](FakeBehaviour& b) { b.renderStatus = units::kAudioUnitErr_InvalidParameter; }));
    // The fake fails in render, not while loading, so the unit installs normally and the failure
    // line is still empty until the first pass.
    ASSERT_EQ(f.load(failing, 1), std::nullopt);
    FXNodeCardModel card(*f.chain, 1, {}, {});
    EXPECT_FALSE(card.failureLine());
    for (int pass = 0; pass < 3; ++pass) f.render(testing::constant(0.5f, 0.5f, 64));
    // One failed pass adds one to the count, so three passes give ×3. The status shown is the
    // value of kAudioUnitErr_InvalidParameter, which the fake returns.
    EXPECT_EQ(card.failureLine(), "render FAILING ×3 (status -10878) — passing dry");
    card.toggleCollapsed();
    EXPECT_EQ(card.failureLine(), "render FAILING ×3 (status -10878) — passing dry");
}

TEST(FXNodeCard, TheParameterAreaFollowsTheKindOfUnit) {
    using Area = FXNodeCardModel::ParamArea;
    struct Case {
        const char* name;
        std::optional<units::Component> component;  // none: nothing loaded
        int slot;
        Area area;
        bool skin;
        bool fullUI;
        size_t rows;
    };
    auto systemDelay = units::systemUnitComponents()[0];
    // The cases rely on the position in the list of system units. If that order changed, this
    // stops the test here instead of letting the skin check fail for an unclear reason.
    ASSERT_EQ(systemDelay.record.description.componentSubType, units::kSubTypeDelay);
    // Three things vary by kind. The skin goes with the delay and not with just any built-in unit.
    // The full UI button is absent for built-in units and present otherwise, even for slot 4,
    // which lies outside the chain. A plug-in without parameters gets no parameter area, although
    // it is loaded.
    const Case cases[] = {
        {"built-in delay", systemDelay, 0, Area::builtIn, true, false, 4},
        {"another built-in", units::fakeComponent("Gain", fourCC("gn01"), false, {}), 1, Area::builtIn, false, false,
         1},
        {"plug-in with ports", units::fakeComponent("Ports", fourCC("pt01"), true, {}), 2, Area::plugIn, false, true,
         1},
        {"plug-in without parameters",
         units::fakeComponent("Bare", fourCC("br01"), true, behaviour([](FakeBehaviour& b) { b.noParameters = true; })),
         3, Area::none, false, true, 0},
        {"slot 4", std::nullopt, 4, Area::none, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainFixture f;
        if (c.component) {
            const auto info = testing::infoFor(c.component->record);
            f.manager.addComponent(*c.component);
            ASSERT_EQ(f.load(info, c.slot), std::nullopt);
        }
        FXNodeCardModel card(*f.chain, c.slot, {}, {});
        EXPECT_EQ(card.paramArea(), c.area);
        EXPECT_EQ(card.wrapSection() != nullptr, c.skin);
        EXPECT_EQ(card.showsFullUIButton(), c.fullUI);
        // Plug-in and built-in rows are separate lists of different types. Where the area is none,
        // the built-in list is asked and has to be empty.
        const size_t rows = c.area == Area::plugIn ? card.plugInRows().size() : card.builtInRows().size();
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(card.name(), c.component && c.slot < 4 ? c.component->record.name : "");
    }
}

TEST(FXNodeCard, TheRawToggleText) {
    ChainFixture f;
    // Nothing is loaded in slot 0. The toggle is state of the card alone, so it works without a
    // unit, and it starts closed.
    FXNodeCardModel card(*f.chain, 0, {}, {});
    EXPECT_EQ(card.rawToggleText(), "▸ RAW PARAMS");
    card.toggleRaw();
    EXPECT_EQ(card.rawToggleText(), "▾ RAW PARAMS");
}

TEST(FXNodeCard, EnableFollowsAndSetsTheBypass) {
    ChainFixture f;
    const auto gain = f.add("Gain", fourCC("gn01"), false);
    ASSERT_EQ(f.load(gain, 0), std::nullopt);
    FXNodeCardModel card(*f.chain, 0, {}, {});
    // appear() is the step that reads the bypass. The flag is its inverse: bypass off means
    // enabled, so toggling once sets the bypass and dims the card to 0.55.
    card.appear();
    EXPECT_TRUE(card.enabled);
    card.toggleEnabled();
    EXPECT_TRUE(f.chain->bypass(0));
    EXPECT_FLOAT_EQ(card.opacity(), 0.55f);

    FXNodeCardModel again(*f.chain, 0, {}, {});
    again.appear();  // a card coming on screen over a bypassed slot starts off
    EXPECT_FALSE(again.enabled);
    again.toggleEnabled();
    EXPECT_FALSE(f.chain->bypass(0));
    EXPECT_FLOAT_EQ(again.opacity(), 1.0f);

    FXNodeCardModel outside(*f.chain, 4, {}, {});  // only the flag changes
    outside.appear();
    EXPECT_TRUE(outside.enabled);
    outside.toggleEnabled();
    EXPECT_FALSE(outside.enabled);
}

// [SECTION] Parameter rows

// A plug-in that only has parameters: records every write.
class ParamUnit final : public units::AudioUnitV3 {
public:
    explicit ParamUnit(units::ParameterInfo info, float value = 0) : value_(value), info_(std::move(info)) {}
    std::vector<float> writes;

    // The unit has no buses and allocates nothing. The overrides from here to render() exist so
    // that the class can be instantiated, and the row tests never call them directly.
    size_t inputBusCount() const override { return 0; }
    size_t outputBusCount() const override { return 0; }
    units::StreamFormat inputBusFormat(size_t) const override { return {}; }
    units::StreamFormat outputBusFormat(size_t) const override { return {}; }
    std::optional<units::UnitError> setInputBusFormat(size_t, const units::StreamFormat&) override { return {}; }
    std::optional<units::UnitError> setOutputBusFormat(size_t, const units::StreamFormat&) override { return {}; }
    void setMaximumFramesToRender(uint32_t) override {}
    uint32_t maximumFramesToRender() const override { return 0; }
    std::optional<units::UnitError> allocateRenderResources() override { return {}; }
    void deallocateRenderResources() override {}
    bool renderResourcesAllocated() const override { return false; }
    units::OSStatus render(uint32_t, int64_t, audio::AudioBufferList*, const units::PullInputBlock*) override {
        return units::noErr;
    }
    std::vector<units::ParameterInfo> parameterTree() const override { return {info_}; }
    // The address is ignored, because the tree holds one parameter. The starting value comes from
    // the constructor and so does not show up in writes.
    bool parameterValue(uint64_t, float* value) const override {
        *value = value_;
        return true;
    }
    // Stores the value exactly as it arrives, with no clamping or check, so the tests see what the
    // row really sent. Later reads return it, as a real parameter would.
    bool setParameterValue(uint64_t, float value) override {
        writes.push_back(value);
        value_ = value;
        return true;
    }
    std::optional<units::FullState> fullState() const override { return {}; }
    bool setFullState(const units::FullState&) override { return false; }

private:
    float value_;
    units::ParameterInfo info_;
};

// The default value is not fitted to the range: for 20 to 20000 it stays 0. Plug-in rows take the
// first value they see as the double-tap target, so most cases can leave it out.
units::ParameterInfo param(units::ParameterUnit unit, float min, float max, float def = 0) {
    units::ParameterInfo p;
    p.address = 7;
    p.name = "P";
    p.unit = unit;
    p.minValue = min;
    p.maxValue = max;
    p.defaultValue = def;
    return p;
}

TEST(FXParamRows, ArithmeticOfTheSliderLaws) {
    using U = units::ParameterUnit;
    struct Case {
        const char* name;
        units::ParameterInfo info;
        float unitValue;                  // what the plug-in holds when the row appears
        std::optional<float> movedTo;     // a fader position then set
        std::optional<float> value;       // the row's value afterwards
        std::optional<float> position;    // the fader's position afterwards
        std::optional<std::string> text;  // the value text
        bool fader, bipolar;
    };
    // Hertz is logarithmic: 20 × 1000^0.5 = 632.456, and 2000 sits at log 100 / log 1000 = 2/3.
    // Seconds follow the square: 4 × 0.5² = 1. Hertz from 0 has no logarithm to start from and
    // uses the square too: 20000 × 0.25 = 5000. A fader is bipolar when its law is linear and its
    // range spans zero, so -24 to 24 in seconds is not. With min equal to max there is no fader,
    // and the position is 0.
    const Case cases[] = {
        {"Hz 20-20000 at 0.5", param(U::hertz, 20, 20000), 20, 0.5f, 632.456f, 0.5f, "632.46 Hz", true, false},
        {"Hz 20-20000 holding 2000", param(U::hertz, 20, 20000), 2000, {}, 2000, 2.0f / 3, "2000.00 Hz", true, false},
        {"seconds 0-4, squared law", param(U::seconds, 0, 4), 0, 0.5f, 1.0f, 0.5f, "1.00 s", true, false},
        {"min = max", param(U::decibels, 3, 3), 3, {}, 3, 0.0f, "3.00 dB", false, false},
        {"no unit", param(U::generic, 0, 1), 0.5f, {}, 0.5f, 0.5f, "0.50", true, false},
        {"-24…24 linear", param(U::decibels, -24, 24), 0, {}, 0, 0.5f, "0.00 dB", true, true},
        {"0…24 linear", param(U::decibels, 0, 24), 0, {}, 0, 0.0f, "0.00 dB", true, false},
        {"-24…24 squared", param(U::seconds, -24, 24), 0, {}, {}, {}, {}, true, false},
        {"Hz 0-20000 at 0.5", param(U::hertz, 0, 20000), 0, 0.5f, 5000, 0.5f, "5000.00 Hz", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = std::make_shared<ParamUnit>(c.info, c.unitValue);
        AUv3ParamRowModel row(unit, c.info);
        // appear() comes before the move: it loads the unit's value and switches writing on. In
        // the other order the move would be overwritten by the value read.
        row.appear();
        if (c.movedTo) row.setPosition(*c.movedTo);
        if (c.value) {
            // The tolerance grows with the value, because float rounding does, and the small
            // constant keeps it above zero when the expected value is 0.
            EXPECT_NEAR(row.value(), *c.value, std::fabs(*c.value) * 1e-5f + 1e-6f);
        }
        if (c.position) {
            EXPECT_NEAR(row.position(), *c.position, 1e-5f);
        }
        if (c.text) {
            EXPECT_EQ(row.valueText(), *c.text);
        }
        EXPECT_EQ(row.hasFader(), c.fader);
        EXPECT_EQ(row.bipolar(), c.bipolar);
        for (float w : unit->writes) EXPECT_TRUE(std::isfinite(w));
    }
}

TEST(FXParamRows, NoNaNReachesAPlugInWhoseLogRangeStartsAtZero) {
    auto info = param(units::ParameterUnit::hertz, 0, 20000);
    auto unit = std::make_shared<ParamUnit>(info, 440);
    AUv3ParamRowModel row(unit, info);
    row.appear();
    // The last three positions are above the range, below it and not a number. They too must end
    // as values from 0 to 20000.
    for (float p : {0.0f, 0.001f, 0.25f, 0.5f, 1.0f, 1.5f, -1.0f, std::nanf("")}) row.setPosition(p);
    // Eight calls must give eight writes, so a bad position is turned into a usable value and not
    // skipped. The count also keeps the loop below from passing on an empty list.
    ASSERT_EQ(unit->writes.size(), 8u);
    for (float w : unit->writes) {
        EXPECT_TRUE(std::isfinite(w));
        EXPECT_GE(w, 0.0f);
        EXPECT_LE(w, 20000.0f);
    }
}

TEST(FXParamRows, WritesOnlyAfterAppearingAndDoubleTapsToThePlugInsFirstSeenValue) {
    // The default of 0.9 differs from the 0.3 the plug-in holds, so the test can tell which of the
    // two a double tap goes back to.
    auto info = param(units::ParameterUnit::generic, 0, 1, 0.9f);
    auto unit = std::make_shared<ParamUnit>(info, 0.3f);
    AUv3ParamRowModel row(unit, info);
    EXPECT_FALSE(row.defaultPosition());  // no double-tap target before it has been on screen
    row.setPosition(0.8f);
    EXPECT_FLOAT_EQ(row.value(), 0.8f);
    EXPECT_TRUE(unit->writes.empty());
    // Appearing replaces the 0.8 shown so far with the 0.3 the plug-in holds. From here on, each
    // move is written.
    row.appear();
    EXPECT_FLOAT_EQ(row.value(), 0.3f);
    row.setPosition(0.6f);
    row.setPosition(0.7f);
    // Exact comparison works because a linear range from 0 to 1 maps a position to the same
    // number.
    EXPECT_EQ(unit->writes, (std::vector<float>{0.6f, 0.7f}));
    row.appear();  // on screen again: reads 0.7, keeps 0.3 as its target
    row.setPosition(*row.defaultPosition());
    EXPECT_FLOAT_EQ(unit->writes.back(), 0.3f);

    // A row of an unloaded plug-in reads and writes nothing.
    std::weak_ptr<ParamUnit> gone;
    {
        auto shortLived = std::make_shared<ParamUnit>(info, 0.5f);
        gone = shortLived;
        AUv3ParamRowModel orphan(shortLived, info);
        // The test's own strong reference goes before appear(), so the row has no plug-in to read.
        // It still follows its fader: 0.4 on a linear range from 0 to 1 is the value 0.4.
        shortLived.reset();
        orphan.appear();
        orphan.setPosition(0.4f);
        EXPECT_FLOAT_EQ(orphan.value(), 0.4f);
    }
    EXPECT_TRUE(gone.expired());
}

TEST(FXParamRows, BuiltInRowsReadAndWriteThroughTheChainAndDoubleTapToTheDefault) {
    ChainFixture f;
    auto delay = units::systemUnitComponents()[0];
    const auto info = testing::infoFor(delay.record);
    f.manager.addComponent(delay);
    ASSERT_EQ(f.load(info, 2), std::nullopt);
    FXNodeCardModel card(*f.chain, 2, {}, {});
    // The pointers lead to rows that the card keeps, so they must not be used after the card is
    // gone.
    std::vector<V2ParamRowModel*> rows = card.builtInRows();
    ASSERT_FALSE(rows.empty());
    V2ParamRowModel& row = *rows.front();
    const InputFXChain::V2Param p = f.chain->v2Parameters(2).front();

    // Starting at the maximum makes a stray write visible: position 0 stands for the minimum, so a
    // write before appear() would change what the chain reports.
    f.chain->setV2Parameter(2, p.id, p.max);
    row.setPosition(0.0f);  // not on screen yet: shown only
    EXPECT_FLOAT_EQ(f.chain->v2ParameterValue(2, p.id), p.max);
    row.appear();
    EXPECT_FLOAT_EQ(row.value(), p.max);
    row.setPosition(0.0f);
    EXPECT_FLOAT_EQ(f.chain->v2ParameterValue(2, p.id), p.min);
    row.setPosition(*row.defaultPosition());
    // The default travels to a fader position and back to a value, which costs some rounding,
    // hence a near comparison and not an exact one.
    EXPECT_NEAR(f.chain->v2ParameterValue(2, p.id), p.def, std::fabs(p.def) * 1e-5f + 1e-6f);
    // The same row state for the same parameter at the next drawing.
    EXPECT_EQ(card.builtInRows().front(), &row);
}

// [SECTION] Drawn

// The skin's pins go in each time its section comes on screen, never frame by frame: the user's
// value stands while the card stays up.
TEST(FXDrawnCard, TheSkinsPinsAreWrittenOncePerShowing) {
    ChainFixture f;
    auto reverb = units::systemUnitComponents()[1];
    const auto info = testing::infoFor(reverb.record);
    f.manager.addComponent(reverb);
    ASSERT_EQ(f.load(info, 0), std::nullopt);
    // A value other than the pinned 0 is set before the first drawing, so the pin shows as a
    // change.
    f.chain->set(0, "v2:1", 0.7f);
    FXNodeCardModel card(*f.chain, 0, {}, {});
    ui::HeadlessFrame frame;
    auto draw = [&] { frame.frame([&] { drawFXNodeCard(card); }); };

    draw();
    EXPECT_FLOAT_EQ(f.chain->value(0, "v2:1"), 0.0f);  // pinned as it came on screen
    f.chain->set(0, "v2:1", 0.4f);
    // Several frames in a row would reveal a pin that is written at each drawing, since the 0.4
    // would fall back to 0.
    for (int i = 0; i < 5; ++i) draw();
    EXPECT_FLOAT_EQ(f.chain->value(0, "v2:1"), 0.4f);

    card.collapsed = true;  // the section leaves the screen...
    draw();
    EXPECT_FLOAT_EQ(f.chain->value(0, "v2:1"), 0.4f);
    card.collapsed = false;  // ...and comes back: pinned again
    draw();
    EXPECT_FLOAT_EQ(f.chain->value(0, "v2:1"), 0.0f);
}

// Rows read their parameter when they come on screen, and the card's block follows the bypass
// when the card does, not before.
TEST(FXDrawnCard, RowsAndTheBlockReadTheChainWhenTheyComeOnScreen) {
    ChainFixture f;
    const auto gain = f.add("Gain", fourCC("gn01"), false);
    ASSERT_EQ(f.load(gain, 1), std::nullopt);
    // Bypass and value are set before the card exists, and the test does not call appear() itself.
    // What the card and row show below must therefore come from drawing.
    f.chain->setBypass(1, true);
    f.chain->setV2Parameter(1, 0, 2.5f);
    FXNodeCardModel card(*f.chain, 1, {}, {});
    // Opens the raw list so that its rows are drawn, which is what makes them read their
    // parameter.
    card.showRaw = true;
    ui::HeadlessFrame frame;
    frame.frame([&] { drawFXNodeCard(card); });
    EXPECT_FALSE(card.enabled);
    std::vector<V2ParamRowModel*> rows = card.builtInRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0]->loaded());
    EXPECT_FLOAT_EQ(rows[0]->value(), 2.5f);
    f.chain->setV2Parameter(1, 0, 1.0f);  // changed elsewhere: the row follows at the next drawing
    frame.frame([&] { drawFXNodeCard(card); });
    EXPECT_FLOAT_EQ(rows[0]->value(), 1.0f);
}

// A plug-in's own editor writes its ports behind the card's back: the open card's raw row shows
// the new value at its next drawing, while the editor is open and after it closes, and a drag
// then starts from it rather than from what the row last wrote.
TEST(FXDrawnCard, PlugInRowsFollowValuesTheEditorWrites) {
    ChainFixture f;
    const auto ports = f.add("Ports", fourCC("pt01"), true);
    ASSERT_EQ(f.load(ports, 0), std::nullopt);
    // The chain's own instance, so a write through it changes the parameter without the row taking
    // part.
    const std::shared_ptr<units::AudioUnitV3> unit = f.chain->unit(0);
    ASSERT_TRUE(unit);
    const units::ParameterInfo info = unit->parameterTree().at(0);
    // With an empty range low and high would be equal, and the checks below could not tell a stale
    // row from a current one.
    ASSERT_GT(info.maxValue, info.minValue);
    const float low = info.minValue + (info.maxValue - info.minValue) * 0.25f;
    const float high = info.minValue + (info.maxValue - info.minValue) * 0.75f;
    ASSERT_TRUE(unit->setParameterValue(info.address, low));

    FXNodeCardModel card(*f.chain, 0, {}, {});
    card.showRaw = true;
    ui::HeadlessFrame frame;
    frame.frame([&] { drawFXNodeCard(card); });
    AUv3ParamRowModel& row = *card.plugInRows().at(0);
    EXPECT_FLOAT_EQ(row.value(), low);

    ASSERT_TRUE(unit->setParameterValue(info.address, high));  // as the editor's port write does
    // The first frame has to pick up the new value, and the second shows that it stays.
    for (int i = 0; i < 2; ++i) {
        frame.frame([&] { drawFXNodeCard(card); });
        EXPECT_FLOAT_EQ(row.value(), high);
        EXPECT_NEAR(row.position(), paramPosition(row.scale(), high, info.minValue, info.maxValue), 1e-6f);
    }
    // A drag that moves the fader a little starts from the editor's value.
    row.setPosition(row.position() + 0.01f);
    float written = 0;
    ASSERT_TRUE(unit->parameterValue(info.address, &written));
    // On a linear scale a step of 0.01 moves the value by 1% of the range, well inside the 5%
    // allowed. A drag starting from the old value would land about half the range away.
    EXPECT_NEAR(written, high, (info.maxValue - info.minValue) * 0.05f);
}

// The sheet drawn as the face presents it, with the picker above it: Escape closes only the
// picker (dropping its load and rebuilding the cards), then the sheet.
TEST(FXDrawnSheet, EscapeClosesOnlyThePickerThroughItsModel) {
    SheetFixture f;
    const auto slow = f.add("Slow", fourCC("sl01"), true, slowToLoad(5));
    auto sheet = f.sheet(0);
    bool shown = true;
    ui::HeadlessFrame frame(ImVec2(800, 900));
    auto draw = [&] {
        frame.frame([&] { ui::sheet("fx", &shown, [&] { drawFXChainSheet(*sheet, [&] { shown = false; }); }); });
    };
    draw();
    sheet->add(0);
    // The picker has to be on screen before the key is pressed, so that Escape finds it on top of
    // the sheet.
    draw();
    ASSERT_NE(sheet->picker(), nullptr);
    sheet->picker()->choose(slow);
    // Two frames follow the key, giving the popup time to close and the closing action time to
    // run. The null picker and the new version show that the action ran.
    frame.pressKey(ImGuiKey_Escape);
    draw();
    draw();
    EXPECT_EQ(sheet->picker(), nullptr);
    EXPECT_EQ(sheet->version(), 1);
    EXPECT_TRUE(shown) << "Escape closed only the picker";
    f.awaitCompletion();
    EXPECT_FALSE(f.chain->isLoaded(0));

    frame.pressKey(ImGuiKey_Escape);
    draw();
    draw();
    EXPECT_FALSE(shown);
}

// Names, makers and unit texts come from plug-ins: format directives in them are drawn, not
// obeyed, in the picker, on the card and in its rows.
TEST(FXDrawnSheet, NamesAreDrawnAsText) {
    SheetFixture f;
    // Used as a printf format, %s would read and %n would write through arguments that were not
    // passed, so drawing would most likely crash. Reaching the end of the test is therefore part
    // of the check.
    const std::string evil = "%s%n%s%n 100%";
    auto component = units::fakeComponent(evil, fourCC("evil"), false, {});
    component.record.manufacturerName = evil;
    const auto info = testing::infoFor(component.record);
    f.manager.addComponent(component);
    auto sheet = f.sheet(0);
    ui::HeadlessFrame frame(ImVec2(800, 900));
    auto draw = [&] { frame.frame([&] { drawFXChainSheet(*sheet, {}); }); };
    sheet->add(0);
    for (int i = 0; i < 3; ++i) draw();
    ASSERT_NE(sheet->picker(), nullptr);
    sheet->picker()->choose(info);
    // The closing action is called by hand, and before showRaw is set. It raises the version,
    // which starts the cards afresh, so a flag set earlier would be lost.
    sheet->pickerClosed();
    sheet->card(0).showRaw = true;
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_EQ(sheet->card(0).name(), evil);
}

// The face's presentation: a fresh sheet on the pair chosen at each opening, gone once closed.
TEST(FXDrawnSheet, ThePresenterBuildsTheSheetAfreshAtEachOpening) {
    SheetFixture f;
    FXChainPresenter presenter({*f.chain, [] { return 48000.0; }, {}, dispatch::mainQueue()});
    bool shown = true;
    int patch = 1;
    ui::HeadlessFrame frame(ImVec2(800, 900));
    auto draw = [&] {
        frame.frame([&] {
            // The presenter sees the open state through two callbacks, one that reads the flag and
            // one that clears it. The patch is passed at each frame but decides the pair only when
            // a sheet is built.
            presenter.present("fx", ui::Presented{[&] { return shown; }, [&] { shown = false; }}, patch);
        });
    };
    draw();
    ASSERT_NE(presenter.model(), nullptr);
    EXPECT_EQ(presenter.model()->patch(), 1);
    // Changes the model alone and leaves the local patch at 1. The reopened sheet must show 1
    // again, which proves that it was built anew and did not keep the old state.
    presenter.model()->setPatch(0);
    frame.pressKey(ImGuiKey_Escape);
    draw();
    draw();
    EXPECT_FALSE(shown);
    EXPECT_EQ(presenter.model(), nullptr);

    shown = true;
    draw();
    ASSERT_NE(presenter.model(), nullptr);
    EXPECT_EQ(presenter.model()->patch(), 1);
}

}  // namespace
}  // namespace tavrel
