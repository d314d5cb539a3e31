/* The editor tests' plug-ins: a gain effect (its output level on a control output) and a small
 * square-wave instrument. Only their ports matter to the tests; the sound is kept trivial. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

/* The port pointers belong to the host and are only stored here. gainRun follows all four without
   a null check, so each port must be connected before the first run. */
typedef struct {
    const float* gain;
    float* level;
    const float* in;
    float* out;
} Gain;

static LV2_Handle gainInstantiate(const LV2_Descriptor* d, double rate, const char* path,
                                  const LV2_Feature* const* features) {
    (void)d, (void)rate, (void)path, (void)features;
    return calloc(1, sizeof(Gain));
}

static void gainConnect(LV2_Handle h, uint32_t port, void* data) {
    Gain* g = (Gain*)h;
    switch (port) {
        case 0: g->gain = (const float*)data; break;
        case 1: g->level = (float*)data; break;
        case 2: g->in = (const float*)data; break;
        case 3: g->out = (float*)data; break;
    }
}

/* The level port gets the peak of the scaled output, not of the input. With a gain of 0.5 and
   inputs 0.2 and -0.8 the outputs are 0.1 and -0.4, so the level is 0.4. A block of zero frames
   reports 0. */
static void gainRun(LV2_Handle h, uint32_t frames) {
    Gain* g = (Gain*)h;
    float peak = 0.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        g->out[i] = g->in[i] * *g->gain;
        peak = fmaxf(peak, fabsf(g->out[i]));
    }
    *g->level = peak;
}

typedef struct {
    const float* gain;
    const LV2_Atom_Sequence* midi;
    float* left;
    float* right;
    LV2_URID midiEvent;
    /* phase counts in cycles and stays in [0, 1); step is the part of a cycle that passes in one
       frame. */
    double rate, phase, step;
    int note;
} Synth;

static LV2_Handle synthInstantiate(const LV2_Descriptor* d, double rate, const char* path,
                                   const LV2_Feature* const* features) {
    (void)d, (void)path;
    const LV2_URID_Map* map = NULL;
    for (int i = 0; features && features[i]; ++i)
        if (!strcmp(features[i]->URI, LV2_URID__map)) map = (const LV2_URID_Map*)features[i]->data;
    /* Without the URID map the MIDI event type can't be recognised, so instantiation fails, before
       anything is allocated. */
    if (!map) return NULL;
    Synth* s = (Synth*)calloc(1, sizeof(Synth));
    s->midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    s->rate = rate;
    /* -1 means silence. The 0 that calloc leaves would be a valid MIDI note. */
    s->note = -1;
    return s;
}

static void synthConnect(LV2_Handle h, uint32_t port, void* data) {
    Synth* s = (Synth*)h;
    switch (port) {
        case 0: s->gain = (const float*)data; break;
        case 1: s->midi = (const LV2_Atom_Sequence*)data; break;
        case 2: s->left = (float*)data; break;
        case 3: s->right = (float*)data; break;
    }
}

static void synthRun(LV2_Handle h, uint32_t frames) {
    Synth* s = (Synth*)h;
    /* All events take effect before the first frame is written and their time stamps are not used,
       so the last note event of a block decides the sound of the whole block. */
    LV2_ATOM_SEQUENCE_FOREACH(s->midi, ev) {
        if (ev->body.type != s->midiEvent || ev->body.size < 3) continue;
        const uint8_t* m = (const uint8_t*)(ev + 1);
        /* The mask drops the channel. A note-on with velocity 0 fails this test and counts as a
           release below. */
        if ((m[0] & 0xf0) == 0x90 && m[2] > 0) {
            s->note = m[1];
            /* Note 69 is 440 Hz and 12 notes double it: note 81 gives 880 Hz, a step of about
               0.0183 at 48000 frames per second. */
            s->step = 440.0 * pow(2.0, (m[1] - 69) / 12.0) / s->rate;
        } else if (((m[0] & 0xf0) == 0x80 || (m[0] & 0xf0) == 0x90) && m[1] == s->note) {
            /* Only the release of the sounding note silences it, so letting go of an earlier key
               leaves the newer note playing. */
            s->note = -1;
        }
    }
    for (uint32_t i = 0; i < frames; ++i) {
        float v = 0.0f;
        if (s->note >= 0) {
            v = (s->phase < 0.5 ? 1.0f : -1.0f) * *s->gain * 0.2f;
            s->phase = fmod(s->phase + s->step, 1.0);
        }
        s->left[i] = s->right[i] = v;
    }
}

static void cleanup(LV2_Handle h) { free(h); }

static const LV2_Descriptor descriptors[] = {
    {"urn:tavrel:test:editor-gain", gainInstantiate, gainConnect, NULL, gainRun, NULL, cleanup, NULL},
    {"urn:tavrel:test:editor-synth", synthInstantiate, synthConnect, NULL, synthRun, NULL, cleanup, NULL},
};

/* The NULL past the last entry ends the host's enumeration. */
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < 2 ? &descriptors[index] : NULL;
}
