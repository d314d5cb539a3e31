// Writes each harness's seed corpus with our own encoders, so every seed is a document the app
// itself could have written: fuzz_make_corpus <fuzz/corpus folder>. The committed corpus also
// holds regression inputs (named regress-*) that this program does not make.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sndfile.h>

#include "Tavrel/engine/FXChainState.h"
#include "Tavrel/engine/SharedFXPatch.h"
#include "Tavrel/family/SuiteEntry.h"
#include "Tavrel/library/TavrelTake.h"
#include "platform/audio/AudioFile.h"
#include "platform/codec/JSONCoding.h"
#include "platform/codec/StatePropertyList.h"
#include "platform/defaults/DefaultsFile.h"
#include "platform/midi/UMP.h"

using namespace tavrel;
namespace fs = std::filesystem;

namespace {

// Set once by main before the seed functions run. write() resolves each path against it, so
// calling a seed function earlier would write relative to the current directory.
fs::path root;

// Creates the harness's folder on demand and replaces only the file of that name. Other files in
// the folder stay, so the regress-* inputs survive a rerun.
void write(const std::string& harness, const std::string& name, const std::string& bytes) {
    fs::create_directories(root / harness);
    // Binary mode and the string's own length keep zero bytes and newlines as they are, and
    // truncation leaves no tail of a longer earlier seed.
    std::ofstream(root / harness / name, std::ios::binary | std::ios::trunc) << bytes;
}

// The blob's length of 4 is spelled out because its first byte is NUL: built from the bare
// literal, the string would be empty.
const StateDictionary kLV2State{
    {"http://lv2plug.in/ns/ext/state#blob", std::string("\0\x01\xfe\xff", 4)},
    {"urn:example:gain", "0.5"},
    {"urn:example:n\xc3\xa4me/\xe6\x97\xa5\xe6\x9c\xac", "text"},  // keys outside ASCII are UTF-16 in the list
};

// The chain that the chain, patch and defaults seeds share. Its two slots complement each other:
// the first has a parameter map and no plug-in state, the second a nested property list and no
// map. 0.8f has no exact binary form, unlike 0.25f, so the text must carry a rounded float too.
FXChainState chain() {
    FXChainState state;
    state.bypassAll = false;
    state.crossfade = 0.25f;
    state.wetDry = 0.8f;
    state.slots.push_back({0, "1635083896:1684368505:1634758764", "AUDelay", false, std::nullopt,
                           std::map<std::string, float>{{"0", 0.5f}, {"1", 35.0f}, {"+2", -0.125f}}});
    state.slots.push_back(
        {2, "1635085685:1952541554:1634758764", "eg-amp", true, encodeStatePropertyList(kLV2State), std::nullopt});
    return state;
}

// The encoders' optional results are dereferenced directly here and in most functions below, so a
// new seed value must be one its encoder accepts.
void propertyLists() {
    write("property_list", "empty.bplist", *encodeStatePropertyList({}));
    write("property_list", "lv2-state.bplist", *encodeStatePropertyList(kLV2State));
    write("property_list", "one-key.bplist", *encodeStatePropertyList({{"k", "v"}}));
    StateDictionary many;
    // Lengths run from 0 (key0) through 15 (key5) to 57 (key19). A binary property list keeps a
    // length below 15 in the object's marker byte and needs a separate count from 15 up; the
    // twenty keys pass that limit for the dictionary as well.
    for (int i = 0; i < 20; ++i) many["key" + std::to_string(i)] = std::string(size_t(i * 3), char('a' + i));
    write("property_list", "twenty-keys.bplist", *encodeStatePropertyList(many));
}

void chainStates() {
    write("fx_chain_state", "empty.json", *encodeFXChainState({}));
    write("fx_chain_state", "two-slots.json", *encodeFXChainState(chain()));
    FXChainState bypassed = chain();
    bypassed.bypassAll = true;
    // Resetting leaves the levels absent, which is a different state from levels of zero.
    bypassed.crossfade.reset();
    bypassed.wetDry.reset();
    write("fx_chain_state", "bypassed-no-levels.json", *encodeFXChainState(bypassed));
}

void sharedPatches() {
    SharedFXPatch patch{chain(), FXMacro{"Time", 0, "v2:1", 0.0f, 2.0f}, std::nullopt,
                        json::dateFromSecondsSinceReferenceDate(765432100.25), "tavrel"};
    write("shared_patch", "macro-x.json", *encodeSharedFXPatch(patch));
    // Works on the patch already written, so macro X is still set and this file holds both.
    patch.macroY = FXMacro{"Gain", 2, "au:7", -90.0f, 24.0f};
    patch.author = "sibling";
    write("shared_patch", "both-macros.json", *encodeSharedFXPatch(patch));
    // The stamp lies 1.5 seconds before the reference date, which covers a negative time with a
    // fraction.
    write("shared_patch", "empty-chain.json",
          *encodeSharedFXPatch({{}, std::nullopt, std::nullopt, json::dateFromSecondsSinceReferenceDate(-1.5), "t"}));
}

void defaultsFiles() {
    using namespace defaults;
    // One value of each kind, plus those easily mistaken for another: INT64_MAX would lose digits
    // if it passed through a double, 3.0 is a real without a fraction, and the "$data" key holds
    // plain text, unlike the real bytes above it.
    DefaultsDictionary values{
        {"switch", true},
        {"count", int64_t(-42)},
        {"big", int64_t(INT64_MAX)},
        {"level", 0.75},
        {"whole real", 3.0},
        {"name", "Tavrel \xe2\x80\x94 loop"},
        {"bytes", Data{0, 1, 2, 0xfe, 0xff}},
        {"list", DefaultsArray{1, "two", 3.5, DefaultsArray{}}},
        {"nested", DefaultsDictionary{{"a", DefaultsDictionary{{"b", false}}}, {"$data", "not bytes"}}},
    };
    write("defaults_file", "all-kinds.json", encodeDefaults(values));
    write("defaults_file", "empty.json", encodeDefaults({}));
    // The whole patch document goes in as raw bytes under its defaults key, so one format is
    // nested inside the other.
    auto patch = encodeSharedFXPatch({chain(), std::nullopt, std::nullopt, {}, "tavrel"});
    write("defaults_file", "suite-with-patch.json",
          encodeDefaults({{SharedFXPatch::kDefaultsKey, Data(patch->begin(), patch->end())}}));
}

void midiStreams() {
    // Beyond plain notes, the streams cover messages with one data byte (0xC5, 0xD1) and a short
    // system exclusive. The next has 13 payload bytes, which need at least three packets at six
    // bytes each. The last puts a clock byte (0xF8) between a note's two data bytes.
    const std::vector<std::vector<uint8_t>> streams{
        {0x90, 60, 100, 0x80, 60, 0},
        {0x90, 60, 100, 62, 90, 64, 0},  // running status
        {0xB3, 7, 127, 0xB0, 123, 0, 0xC5, 12, 0xD1, 40, 0xE0, 0, 64, 0xA2, 60, 10},
        {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
        {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7, 0x90, 1, 2},
        {0xF8, 0xFA, 0x90, 60, 0xF8, 100, 0xFC, 0xF2, 0x10, 0x20, 0xF1, 5, 0xF6},
    };
    // Numbers both seeds of a stream, so bytes-4 and packets-4 share a source. Inserting a stream
    // in the middle renames all later ones; append instead.
    int n = 0;
    for (const auto& bytes : streams) {
        // Mode 0: the byte stream itself.
        std::string seed(1, '\0');
        seed.append(bytes.begin(), bytes.end());
        write("midi_bytes", "bytes-" + std::to_string(n), seed);
        // Mode 1: the packets our writer makes of it, as (word count, words) records.
        std::string packets(1, '\1');
        // A new writer for each stream, so no running status or open system exclusive carries over
        // into the next seed.
        midi::UMPWriter writer;
        writer.convert(bytes.data(), bytes.size(), [&](const midi::MIDIEventList& list) {
            const auto& p = list.packets[0];
            packets.append(reinterpret_cast<const char*>(&p.wordCount), 4);
            packets.append(reinterpret_cast<const char*>(p.words), 4 * p.wordCount);
        });
        write("midi_bytes", "packets-" + std::to_string(n), packets);
        ++n;
    }
}

void lv2States() {
    const std::string head =
        "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
        "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n";
    // Each object is the sample's value in an otherwise identical document. The first three lie in
    // the bundle the harness uses as its root, with "%20" both in a URI and in a path literal; the
    // fourth names a file outside it, and the fifth is a number, not a file.
    const std::string objects[] = {
        "<file:///usr/lib/lv2/eg-sampler.lv2/click.wav>",
        "\"/usr/lib/lv2/eg-sampler.lv2/click%20two.wav\"^^atom:Path",
        "<file:///usr/lib/lv2/eg-sampler.lv2/sub%20dir/a%C3%A4.wav>",
        "<file:///etc/passwd>",
        "\"0.5\"^^xsd:float",
    };
    int n = 0;
    for (const auto& object : objects)
        write("lv2_state_paths", "state-" + std::to_string(n++) + ".ttl",
              head +
                  "<urn:tavrel:state>\n\ta pset:Preset ;\n\tlv2:appliesTo <http://lv2plug.in/plugins/eg-sampler> ;\n"
                  "\tstate:state [\n\t\t<http://lv2plug.in/plugins/eg-sampler#sample> " +
                  object + "\n\t] .\n");
}

void wavFiles() {
    // One scratch file serves all three seeds in turn: each is written, closed and read back
    // before the next overwrites it.
    const fs::path tmp = fs::temp_directory_path() / "tavrel-make-corpus.wav";
    for (int channels : {1, 2}) {
        std::string error;
        auto writer = audio::AudioFileWriter::createWAV16(tmp.string(), 48000, channels, &error);
        if (!writer) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        std::vector<float> samples(size_t(64 * channels));
        // The index counts interleaved samples, not frames, so the stereo channels differ: frame 2
        // takes i = 4 and 5, about 1.12 and 1.20, both beyond full scale.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = 1.2f * std::sin(0.3f * float(i));  // clips
        writer->write(samples.data(), 64, &error);
        // Closing comes before the read, so that the seed is taken from a finished file.
        writer->close(&error);
        std::ifstream in(tmp, std::ios::binary);
        write("wav_import", "sine-" + std::to_string(channels) + "ch.wav",
              std::string(std::istreambuf_iterator<char>(in), {}));
    }
    // A float file holding NaN and infinity, which the import must not put on the tape.
    SF_INFO info{};
    // libsndfile needs rate, channels and format filled in before it opens a file for writing. It
    // is called directly because 16-bit samples cannot hold NaN or infinity.
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(tmp.c_str(), SFM_WRITE, &info);
    const float frames[] = {0.5f, -0.5f, NAN, 1.0f, INFINITY, -INFINITY, 2.0f, -3.0f};
    // The count is in frames: 4 frames of 2 channels use all 8 values.
    sf_writef_float(file, frames, 4);
    sf_close(file);
    std::ifstream in(tmp, std::ios::binary);
    write("wav_import", "float-non-finite.wav", std::string(std::istreambuf_iterator<char>(in), {}));
    fs::remove(tmp);
}

// Registry and take index are built from the same id, date and peaks. The peaks include 1.5, above
// full scale, and the title has characters outside ASCII.
void familyFiles() {
    const auto id = *family::UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    const auto created = *family::parseISO8601("2024-05-01T12:00:00Z");
    const std::vector<float> peaks{0.0f, 0.125f, 0.5f, 1.5f};
    SuiteEntry entry{.id = id,
                     .title = "Take 1 / night \xe2\x80\x94 \xc3\xa9",
                     .owner = "tavrel",
                     .apps = {"tavrel", "velmo"},
                     .createdAt = created,
                     .durationSec = 2.5,
                     .sampleRate = 48000,
                     .waveform = peaks,
                     .wavName = id.upperString() + ".wav"};
    write("registry", "empty.json", *encodeRegistry({}));
    write("registry", "one.json", *encodeRegistry({entry}));
    // Keeps the entry's title, date and WAV name under another id, while its empty apps and
    // waveform cover empty lists.
    SuiteEntry sibling = entry;
    sibling.id = *family::UUID::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
    sibling.owner = "skorra";
    sibling.apps = {};
    sibling.waveform = {};
    write("registry", "two.json", *encodeRegistry({entry, sibling}));

    TavrelTake take{.id = id,
                    .title = entry.title,
                    .createdAt = created,
                    .durationSec = 1.0,
                    .sampleRate = 44100,
                    .waveform = peaks,
                    .wavName = entry.wavName};
    write("take_index", "empty.json", *encodeTakeIndex({}));
    write("take_index", "one.json", *encodeTakeIndex({take}));
    TavrelTake imported = take;
    imported.id = sibling.id;
    imported.waveform = {};
    write("take_index", "two.json", *encodeTakeIndex({take, imported}));
}

}  // namespace

// Exits with 2 on a wrong argument count; wavFiles() ends the run with 1 if its writer cannot be
// created. The seed functions do not depend on each other's output, so their order is free once
// root is set.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz/corpus folder>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    propertyLists();
    chainStates();
    sharedPatches();
    defaultsFiles();
    midiStreams();
    lv2States();
    wavFiles();
    familyFiles();
    return 0;
}
