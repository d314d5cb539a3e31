#!/usr/bin/env python3
"""The engine's CPU as a JACK client beside Debian's sooperlooper doing the same work: each
overdubs a 2 s loop on one dummy JACK server, inputs and outputs connected to its system ports.

    bench/engine_vs_peer.py build/bench/engine_cpu_time[,other/engine_cpu_time] \
        build/bench/libno_alsa_seq.so [--period 256] [--seconds 20] [--pairs 5] \
        [--floor build/bench/bare_client]

Starts its own server (dummy driver, 48 kHz, the given period) under $JACK_DEFAULT_SERVER, or
"tavrel-peer-bench" when that is unset, and stops it at the end. Runs `pairs` pairs, the engine
first in odd pairs and the peer first in even ones, and prints each pair's CPU seconds and their
ratio (engine / peer), then the median ratio. Several engines (a build before and after a
change), comma-separated, each run in every pair beside the same peer run. Both sides are measured over the same span once
overdubbing: the engine by its own getrusage, the peer from /proc/<pid>/stat.

With --floor, a bare client that only copies its inputs to its outputs runs in every pair as
well: its ratio is the least any client reaches on this server, since each pays the server's
round trip every period.

The peer gets the preloaded shim built from peer/no_alsa_seq.c: it aborts on a machine without
an ALSA sequencer otherwise.
"""
import argparse
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import time

OSC_PORT = 19951


def osc_message(address, *strings):
    def pad(b):
        return b + b"\0" * (4 - len(b) % 4)

    return pad(address.encode()) + pad(("," + "s" * len(strings)).encode()) + b"".join(
        pad(s.encode()) for s in strings)


def hit(command):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(osc_message("/sl/0/hit", command), ("127.0.0.1", OSC_PORT))


def osc_floats(packet):
    """The float arguments of one OSC message."""
    end = packet.index(b"\0")
    at = (end // 4 + 1) * 4
    tags_end = packet.index(b"\0", at)
    tags = packet[at + 1:tags_end].decode()
    at = (tags_end // 4 + 1) * 4
    values = []
    for t in tags:
        if t == "s":
            e = packet.index(b"\0", at)
            values.append(packet[at:e].decode())
            at = (e // 4 + 1) * 4
        elif t in "fi":
            values.append(struct.unpack(">f" if t == "f" else ">i", packet[at:at + 4])[0])
            at += 4
    return values


def peer_state():
    """The loop's state code as the peer reports it (5: overdubbing), none when it is silent."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        s.settimeout(2.0)
        url = f"osc.udp://127.0.0.1:{s.getsockname()[1]}/"
        s.sendto(osc_message("/sl/0/get", "state", url, "/state"), ("127.0.0.1", OSC_PORT))
        try:
            values = osc_floats(s.recv(1024))
        except socket.timeout:
            return None
    return int(values[2]) if len(values) >= 3 else None


OVERDUBBING = 5


def cpu_seconds_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def wait_for_port(name, timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ports = subprocess.run(["jack_lsp"], capture_output=True, text=True).stdout.split()
        if name in ports:
            return True
        time.sleep(0.1)
    return False


def run_engine(engine, seconds):
    out = subprocess.run([engine, str(seconds)], capture_output=True, text=True, check=True).stdout
    print("  " + next(line for line in out.splitlines() if line.startswith("device")))
    m = re.search(r"overdub \S+ s: ([0-9.]+) s CPU", out)
    if not m or "still overdubbing" not in out or "device jack" not in out:
        sys.exit("engine_cpu_time did not overdub on JACK:\n" + out)
    return float(m.group(1))


def run_floor(bare, seconds):
    out = subprocess.run([bare, str(seconds)], capture_output=True, text=True, check=True).stdout
    m = re.search(r"bare client \S+ s: ([0-9.]+) s CPU", out)
    if not m:
        sys.exit("bare_client did not run:\n" + out)
    return float(m.group(1))


def run_peer(shim, seconds):
    env = dict(os.environ, LD_PRELOAD=os.path.abspath(shim))
    peer = subprocess.Popen(["sooperlooper", "-q", "-l", "1", "-c", "2", "-t", "4", "-p", str(OSC_PORT)], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Every port, not just the first: connecting one still being registered fails, and the
        # peer would then do less than the engine.
        for port in ("loop0_in_1", "loop0_in_2", "loop0_out_1", "loop0_out_2"):
            if not wait_for_port("sooperlooper:" + port):
                sys.exit("sooperlooper did not register its ports")
        for c in (1, 2):
            subprocess.run(["jack_connect", f"system:capture_{c}", f"sooperlooper:loop0_in_{c}"], check=True)
            subprocess.run(["jack_connect", f"sooperlooper:loop0_out_{c}", f"system:playback_{c}"], check=True)
        time.sleep(0.5)
        hit("record")
        time.sleep(2.0)
        hit("record")  # a two-second loop
        time.sleep(0.2)
        hit("overdub")
        time.sleep(0.3)
        if peer_state() != OVERDUBBING:
            sys.exit(f"sooperlooper is not overdubbing (state {peer_state()})")
        before = cpu_seconds_of(peer.pid)
        time.sleep(seconds)
        used = cpu_seconds_of(peer.pid) - before
        if peer.poll() is not None or peer_state() != OVERDUBBING:
            sys.exit("sooperlooper stopped overdubbing during the run")
        return used
    finally:
        peer.terminate()
        try:
            peer.wait(5)
        except subprocess.TimeoutExpired:
            peer.kill()
            peer.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("engine")
    parser.add_argument("shim")
    parser.add_argument("--period", type=int, default=256)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--floor", help="bare_client: the least any client costs, run in every pair too")
    args = parser.parse_args()
    if not shutil.which("sooperlooper"):
        sys.exit("sooperlooper is not installed (Debian package sooperlooper)")

    os.environ.setdefault("JACK_DEFAULT_SERVER", "tavrel-peer-bench")
    os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"
    server = subprocess.Popen(
        ["jackd", "-S", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", str(args.period)],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_port("system:playback_1"):
            sys.exit("the JACK server did not start")
        print(f"server {os.environ['JACK_DEFAULT_SERVER']}, period {args.period}, {args.seconds:.0f} s per run, "
              f"load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
        engines = args.engine.split(",")
        if args.floor:
            engines.append(args.floor)
        ratios = {e: [] for e in engines}
        for pair in range(1, args.pairs + 1):
            used = {}
            if pair % 2 == 0:
                peer = run_peer(args.shim, args.seconds)
            for e in engines:
                used[e] = run_floor(e, args.seconds) if e == args.floor else run_engine(e, args.seconds)
            if pair % 2:
                peer = run_peer(args.shim, args.seconds)
            line = [f"pair {pair}: peer {peer:.3f} s"]
            for e in engines:
                ratios[e].append(used[e] / peer if peer > 0 else float("inf"))
                line.append(f"{e} {used[e]:.3f} s, ratio {ratios[e][-1]:.2f}")
            print("; ".join(line), flush=True)
        for e in engines:
            print(f"{e}: median ratio {statistics.median(ratios[e]):.2f} (period {args.period}, "
                  f"load {os.getloadavg()[0]:.1f})")
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
