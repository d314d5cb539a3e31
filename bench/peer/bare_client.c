/* The least a JACK client can cost: two inputs and two outputs connected to the physical
 * ports, each period copying its inputs to its outputs and nothing else. engine_vs_peer.py runs
 * it beside the engine and the peer, so a ratio shows how much of a client's CPU is the
 * server's period round trip that every client pays.
 *   bare_client [seconds]   (server from $JACK_DEFAULT_SERVER)
 * Prints the CPU seconds its process used over the run, after the ports are connected. */
#include <jack/jack.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

static jack_port_t* in[2];
static jack_port_t* out[2];

static int process(jack_nframes_t frames, void* arg) {
    (void)arg;
    for (int c = 0; c < 2; ++c)
        memcpy(jack_port_get_buffer(out[c], frames), jack_port_get_buffer(in[c], frames), frames * sizeof(float));
    return 0;
}

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; }

int main(int argc, char** argv) {
    const double run = argc > 1 ? atof(argv[1]) : 20.0;
    jack_client_t* client = jack_client_open("bare", JackNoStartServer, NULL);
    if (!client) {
        fprintf(stderr, "no JACK server answers\n");
        return 1;
    }
    const char* names[2][2] = {{"in_1", "in_2"}, {"out_1", "out_2"}};
    for (int c = 0; c < 2; ++c) {
        in[c] = jack_port_register(client, names[0][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        out[c] = jack_port_register(client, names[1][c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    }
    jack_set_process_callback(client, process, NULL);
    if (jack_activate(client) != 0) return 1;
    const char** capture = jack_get_ports(client, NULL, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
    const char** playback = jack_get_ports(client, NULL, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    for (int c = 0; c < 2 && capture && capture[c]; ++c) jack_connect(client, capture[c], jack_port_name(in[c]));
    for (int c = 0; c < 2 && playback && playback[c]; ++c) jack_connect(client, jack_port_name(out[c]), playback[c]);
    jack_free(capture);
    jack_free(playback);

    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    usleep((useconds_t)(run * 1e6));
    getrusage(RUSAGE_SELF, &after);
    printf("bare client %.0f s: %.3f s CPU\n", run,
           seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime));
    jack_client_close(client);
    return 0;
}
