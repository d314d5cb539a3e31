// One installed LV2 plug-in through the app's hosts, for scripts/plugin-survey (not a test, not
// run by CI). Each run does one plug-in, so that a crash or a hang ends only that run:
//
//   plugin_survey list               every effect and instrument: "effect|instrument <x11ui> <uri>"
//   plugin_survey effect <uri>       through the input effect chain
//   plugin_survey instrument <uri>   through the instrument host
//   plugin_survey editor <uri>       its X11 editor opened, drawn and closed ($DISPLAY)
//
// The last line is "RESULT <mode> <uri> key=value ...". A crash prints "CRASH <signal>" and the
// stack (the crash site) before the process dies.
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tavrel/engine/InputFXChain.h"
#include "Tavrel/engine/InstrumentHost.h"
#include "platform/editors/PluginEditor.h"
#include "platform/units/Lv2Catalog.h"
#include "platform/units/Lv2Unit.h"

using namespace tavrel;
using namespace std::chrono_literals;

namespace {

constexpr double kRate = 48000;
constexpr uint32_t kBlock = 256;
constexpr int kRenderBlocks = int(3 * kRate / kBlock);  // 3 s

void onCrash(int signal) {
    char line[64];
    const int n = std::snprintf(line, sizeof line, "CRASH %d\n", signal);
    (void)!write(STDERR_FILENO, line, size_t(n));
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Blocks the hosts post for the main thread, run by whoever waits.
struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> blocks;
    std::function<void(std::function<void()>)> poster() {
        return [this](std::function<void()> block) {
            std::lock_guard lock(mutex);
            blocks.push_back(std::move(block));
        };
    }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> block;
            {
                std::lock_guard lock(mutex);
                if (!blocks.empty()) {
                    block = std::move(blocks.front());
                    blocks.pop_front();
                }
            }
            if (block)
                block();
            else
                std::this_thread::sleep_for(1ms);
            if (std::chrono::steady_clock::now() > end) return false;
        }
        return true;
    }
};

struct Outcome {
    bool loaded = false, rendered = false, sound = false, finite = true;
    bool trapped = false;        // a run() trapped and was contained (the unit then fails its renders)
    std::string state = "none";  // identical, differs, none (no state to save), unrestored
    int parameters = 0;
    std::string message;
};

void print(const char* mode, const std::string& uri, const Outcome& o) {
    std::printf("RESULT %s %s loaded=%d rendered=%d sound=%d finite=%d parameters=%d state=%s trapped=%d%s%s\n", mode,
                uri.c_str(), o.loaded, o.rendered, o.sound, o.finite, o.parameters, o.state.c_str(), o.trapped,
                o.message.empty() ? "" : " message=", o.message.c_str());
    std::fflush(stdout);
}

void check(Outcome& o, const std::vector<float>& l, const std::vector<float>& r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::isfinite(l[i]) || !std::isfinite(r[i])) o.finite = false;
        if (std::fabs(l[i]) > 1e-4f || std::fabs(r[i]) > 1e-4f) o.sound = true;
    }
}

// Every control to its least, greatest and default value, a block rendered after each.
template <typename Render>
void moveParameters(units::AudioUnitV3& unit, Outcome& o, Render render) {
    for (const auto& p : unit.parameterTree()) {
        for (float v : {p.minValue, p.maxValue, p.defaultValue}) {
            unit.setParameterValue(p.address, v);
            render();
        }
        ++o.parameters;
    }
}

bool trapped(const units::AudioUnitV3& unit) {
    const auto* lv2 = dynamic_cast<const units::Lv2Unit*>(&unit);
    return lv2 && lv2->trapped();
}

std::string stateText(const units::AudioUnitV3& unit) {
    const auto state = unit.fullState();
    if (!state) return {};
    std::string out;
    for (const auto& [key, value] : *state) out += key + "=" + value + "\n";
    return out;
}

// "identical", or "differs" and the first key whose value came back otherwise.
std::string compareState(const units::AudioUnitV3& unit, const units::FullState& saved) {
    const auto now = unit.fullState();
    if (!now) return "differs";
    for (const auto& [key, value] : saved) {
        const auto found = now->find(key);
        if (found == now->end()) return "differs (" + key + " gone)";
        if (found->second != value) return "differs (" + key + ")";
    }
    return now->size() == saved.size() ? "identical" : "differs (keys added)";
}

units::Lv2World& world() {
    static units::Lv2World* w = new units::Lv2World();
    return *w;
}

units::ComponentManager& manager() {
    static units::ComponentManager* m = [] {
        auto* made = new units::ComponentManager();
        made->addComponents(units::lv2Components(world()));
        return made;
    }();
    return *m;
}

int effect(const std::string& uri) {
    Outcome o;
    Queue queue;
    InputFXChain chain(4096, queue.poster(), manager());
    chain.nominalFrames = kBlock;
    std::optional<InputFXChain::ComponentInfo> info;
    for (const auto& e : chain.availableEffects())
        if (world().uriFor(e.componentDescription) == uri) info = e;
    if (!info) {
        o.message = "not-listed";
        print("effect", uri, o);
        return 0;
    }
    const auto load = [&]() -> std::optional<std::string> {
        std::optional<std::optional<std::string>> result;
        chain.load(*info, 0, kRate, [&](std::optional<std::string> m) { result = std::move(m); });
        if (!queue.pumpUntil([&] { return result.has_value(); })) return "load-hung";
        return *result;
    };
    if (auto error = load()) {
        o.message = "load-failed";
        print("effect", uri, o);
        return 0;
    }
    o.loaded = true;
    std::vector<float> l(kBlock), r(kBlock);
    uint64_t phase = 0;
    const auto render = [&] {
        for (uint32_t i = 0; i < kBlock; ++i, ++phase)
            l[i] = r[i] = 0.25f * std::sin(0.0577f * float(phase % 1000000)) * ((phase / 4800) % 2 ? 1.0f : 0.2f);
        chain.render(l.data(), r.data(), kBlock);
        check(o, l, r, kBlock);
    };
    for (int b = 0; b < kRenderBlocks; ++b) render();
    o.rendered = chain.failCounts[0].load() == 0;
    if (auto unit = chain.unit(0)) {
        moveParameters(*unit, o, render);
        o.trapped = trapped(*unit);
        const std::string saved = stateText(*unit);
        if (!saved.empty()) {
            const auto state = unit->fullState();
            unit.reset();
            chain.unload(0);
            if (load()) {
                o.state = "unrestored";
            } else if (auto again = chain.unit(0); again && again->setFullState(*state)) {
                o.state = compareState(*again, *state);
                render();
            } else {
                o.state = "unrestored";
            }
        }
    }
    chain.unload(0);
    chain.releaseDeferred();
    print("effect", uri, o);
    return 0;
}

int instrument(const std::string& uri) {
    Outcome o;
    Queue queue;
    auto host = std::make_shared<InstrumentHost>(4096, manager());
    host->nominalFrames = kBlock;
    host->sampleRate = kRate;
    std::optional<InstrumentHost::ComponentInfo> info;
    for (const auto& i : host->availableInstruments())
        if (world().uriFor(i.componentDescription) == uri) info = i;
    if (!info) {
        o.message = "not-listed";
        print("instrument", uri, o);
        return 0;
    }
    std::optional<std::optional<std::string>> result;
    host->load(*info, queue.poster(), [&](std::optional<std::string> m) { result = std::move(m); });
    if (!queue.pumpUntil([&] { return result.has_value(); }) || *result) {
        o.message = result ? "load-failed" : "load-hung";
        print("instrument", uri, o);
        return 0;
    }
    o.loaded = true;
    std::vector<float> l(kBlock), r(kBlock);
    int block = 0;
    const auto render = [&] {
        // A note every quarter second over four octaves from C2, each held for half its time.
        const int step = block % 47, note = 36 + (block / 47) % 48;
        if (step == 0) host->sendMIDI(0x90, uint8_t(note), 100);
        if (step == 23) host->sendMIDI(0x80, uint8_t(note), 0);
        ++block;
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        host->render(kBlock, l.data(), r.data());
        check(o, l, r, kBlock);
        // In time, as on a device: instruments load samples in their workers meanwhile.
        std::this_thread::sleep_for(std::chrono::microseconds(int(1e6 * kBlock / kRate)));
    };
    for (int b = 0; b < kRenderBlocks; ++b) render();
    o.rendered = host->renderErrors.load() == 0;
    if (auto unit = host->unit()) {
        moveParameters(*unit, o, render);
        o.trapped = trapped(*unit);
        const std::string saved = stateText(*unit);
        if (!saved.empty()) {
            const auto state = unit->fullState();
            const bool restored = unit->setFullState(*state);
            // Some instruments rebuild what the state holds on threads of their own (padthv1's
            // harmonics): it is read back once they played on for as long as they first did.
            for (int b = 0; b < kRenderBlocks; ++b) render();
            o.state = restored ? compareState(*unit, *state) : "unrestored";
        }
    }
    host->unload();
    print("instrument", uri, o);
    return 0;
}

int editor(const std::string& uri) {
    Outcome o;
    const auto entry = std::find_if(world().plugins().begin(), world().plugins().end(),
                                    [&](const units::Lv2PluginEntry& e) { return e.uri == uri; });
    if (entry == world().plugins().end()) {
        o.message = "not-listed";
        print("editor", uri, o);
        return 0;
    }
    auto made = units::Lv2Unit::instantiate(world(), *entry);
    if (!made.unit) {
        o.message = "unit-failed";
        print("editor", uri, o);
        return 0;
    }
    // As in the app, the editor opens on a unit ready to render: its instance exists.
    const auto format = units::standardFormat(kRate, 2);
    if (made.unit->inputBusCount() > 0) made.unit->setInputBusFormat(0, format);
    if (made.unit->outputBusCount() > 0) made.unit->setOutputBusFormat(0, format);
    made.unit->setMaximumFramesToRender(4096);
    made.unit->setNominalFramesToRender(kBlock);
    if (made.unit->allocateRenderResources()) {
        o.message = "not-allocated";
        print("editor", uri, o);
        return 0;
    }
    auto opened = editors::PluginEditor::open(made.unit, {.parent = std::nullopt, .title = "survey"});
    o.loaded = opened.editor != nullptr;
    if (!opened.editor) {
        o.message = "not-opened: " + opened.reason;
        print("editor", uri, o);
        return 0;
    }
    for (int frame = 0; frame < 60 && !opened.editor->closed(); ++frame) {  // 2 s at the face's rate
        opened.editor->idle();
        std::this_thread::sleep_for(33ms);
    }
    o.rendered = !opened.editor->closed();
    opened.editor.reset();
    made.unit->deallocateRenderResources();
    print("editor", uri, o);
    return 0;
}

int list() {
    LilvWorld* lilv = world().lilv();
    LilvNode* x11 = lilv_new_uri(lilv, "http://lv2plug.in/ns/extensions/ui#X11UI");
    std::lock_guard lock(world().lilvMutex());
    for (const auto& c : units::lv2Components(world())) {
        const std::string uri = world().uriFor(c.record.description);
        const bool instrument = c.record.description.componentType == units::kTypeMusicDevice;
        bool hasX11 = false;
        if (const LilvPlugin* plugin = world().plugin(uri)) {
            LilvUIs* uis = lilv_plugin_get_uis(plugin);
            LILV_FOREACH(uis, i, uis) hasX11 |= lilv_ui_is_a(lilv_uis_get(uis, i), x11);
            lilv_uis_free(uis);
        }
        std::printf("%s %d %s\n", instrument ? "instrument" : "effect", int(hasX11), uri.c_str());
    }
    lilv_node_free(x11);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int s : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) std::signal(s, onCrash);
    units::preparePluginToolkits();  // as the app does
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "list") return list();
    if (argc < 3) {
        std::fprintf(stderr, "usage: plugin_survey list | effect|instrument|editor <uri>\n");
        return 2;
    }
    const std::string uri = argv[2];
    if (mode == "effect") return effect(uri);
    if (mode == "instrument") return instrument(uri);
    if (mode == "editor") return editor(uri);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
