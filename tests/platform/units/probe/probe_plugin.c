/* A stereo pass-through that reports how the host made it, on control outputs: how many
 * instances of it this process has made, the nominal block length and sample rate it was given,
 * and whether it was made on the process's main thread. Like several real plug-ins, its cleanup
 * relies on what activate set up, so freeing an instance that was never activated aborts. */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

static atomic_int instancesMade;

typedef struct {
    const float* in[2];
    float* out[2];
    float* reports[4];
    float made, nominal, rate, mainThread;
    float* scratch; /* made by activate, freed by cleanup */
} Probe;

static LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char* path,
                              const LV2_Feature* const* features) {
    (void)d, (void)path;
    Probe* p = calloc(1, sizeof(Probe));
    p->made = (float)(atomic_fetch_add(&instancesMade, 1) + 1);
    p->rate = (float)rate;
    p->mainThread = gettid() == getpid() ? 1.0f : 0.0f;
    const LV2_URID_Map* map = NULL;
    const LV2_Options_Option* options = NULL;
    for (int i = 0; features && features[i]; ++i) {
        if (!strcmp(features[i]->URI, LV2_URID__map)) map = features[i]->data;
        if (!strcmp(features[i]->URI, LV2_OPTIONS__options)) options = features[i]->data;
    }
    if (map && options) {
        const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
        for (const LV2_Options_Option* o = options; o->key; ++o)
            if (o->key == nominal && o->size == sizeof(int32_t)) p->nominal = (float)*(const int32_t*)o->value;
    }
    return p;
}

static void connect(LV2_Handle h, uint32_t port, void* data) {
    Probe* p = h;
    if (port < 2) p->in[port] = data;
    else if (port < 4) p->out[port - 2] = data;
    else if (port < 8) p->reports[port - 4] = data;
}

static void activate(LV2_Handle h) {
    Probe* p = h;
    if (!p->scratch) p->scratch = malloc(64);
}

static void run(LV2_Handle h, uint32_t frames) {
    Probe* p = h;
    for (int c = 0; c < 2; ++c) memmove(p->out[c], p->in[c], frames * sizeof(float));
    const float values[4] = {p->made, p->nominal, p->rate, p->mainThread};
    for (int i = 0; i < 4; ++i)
        if (p->reports[i]) *p->reports[i] = values[i];
}

static void cleanup(LV2_Handle h) {
    Probe* p = h;
    if (!p->scratch) abort(); /* never activated */
    free(p->scratch);
    free(p);
}

static const LV2_Descriptor descriptor = {"urn:tavrel:test:probe", instantiate, connect, activate, run, NULL,
                                          cleanup, NULL};

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) { return index == 0 ? &descriptor : NULL; }
