/* Preloaded into the engine benchmark's peer (Debian's sooperlooper), which opens an ALSA
 * sequencer for MIDI even when the machine has none and then aborts on the null handle the
 * failed open left. Here every open fails with "no such device" before ALSA is asked, and the
 * sequencer calls the peer still makes on the null handle answer as an empty sequencer would:
 * no descriptors to poll, no events, nothing sent. The peer then runs without MIDI. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>

typedef struct _snd_seq snd_seq_t;
typedef struct snd_seq_event snd_seq_event_t;

int snd_seq_open(snd_seq_t** handle, const char* name, int streams, int mode) {
    (void)name;
    (void)streams;
    (void)mode;
    if (handle) *handle = 0;
    return -ENODEV;
}

int snd_seq_open_lconf(snd_seq_t** handle, const char* name, int streams, int mode, void* lconf) {
    (void)lconf;
    return snd_seq_open(handle, name, streams, mode);
}

/* Only a null handle can reach these from the peer; anything else goes on to ALSA. */
#define FORWARD(name, type, ...) ((type)dlsym(RTLD_NEXT, name))(__VA_ARGS__)

int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events) {
    if (!seq) return 0;
    return FORWARD("snd_seq_poll_descriptors", int (*)(snd_seq_t*, struct pollfd*, unsigned int, short), seq, pfds,
                   space, events);
}

int snd_seq_event_input(snd_seq_t* seq, snd_seq_event_t** ev) {
    if (!seq) return -EAGAIN;
    return FORWARD("snd_seq_event_input", int (*)(snd_seq_t*, snd_seq_event_t**), seq, ev);
}

int snd_seq_event_output(snd_seq_t* seq, snd_seq_event_t* ev) {
    if (!seq) return -ENODEV;
    return FORWARD("snd_seq_event_output", int (*)(snd_seq_t*, snd_seq_event_t*), seq, ev);
}

int snd_seq_drain_output(snd_seq_t* seq) {
    if (!seq) return 0;
    return FORWARD("snd_seq_drain_output", int (*)(snd_seq_t*), seq);
}

int snd_seq_set_client_name(snd_seq_t* seq, const char* name) {
    if (!seq) return -ENODEV;
    return FORWARD("snd_seq_set_client_name", int (*)(snd_seq_t*, const char*), seq, name);
}

int snd_seq_create_simple_port(snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type) {
    if (!seq) return -ENODEV;
    return FORWARD("snd_seq_create_simple_port", int (*)(snd_seq_t*, const char*, unsigned int, unsigned int), seq,
                   name, caps, type);
}

int snd_seq_close(snd_seq_t* seq) {
    if (!seq) return 0;
    return FORWARD("snd_seq_close", int (*)(snd_seq_t*), seq);
}
