#!/usr/bin/env python3
"""The camera behind the face's controls, in the app's own window under Xvfb.

With TAVREL_CAMERA=testpattern and the camera switched on, the synthetic camera's colour bars
show through the dim behind the controls; with the camera off the window's ground is the plain
background colour. Without the variable and with no /dev/video*, the Audio sheet's camera
section finds no camera and stores "" as the camera's id.
Usage: camera_screenshot_check.py <tavrel binary> <scripts/screenshot>
"""
import glob
import json
import os
import subprocess
import sys
import tempfile
import time

GROUND = (13, 17, 17)  # the palette's background, 0.05 / 0.065 / 0.065
# The tape takes the screen's aspect (16:10 under the script's Xvfb), fitted (never cropped) into
# the 1024 x 768 window: 1024 x 640 from y 64, the ground above and below it.
VIDEO_TOP, VIDEO_BOTTOM = 64, 704


def parse_ppm(data):
    # "P6 <w> <h> <max>" then one whitespace byte, then the RGB bytes.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P6", fields[0]
    w, h = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:]
    return w, h, lambda x, y: tuple(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3])


def shoot(app, script, name, stored, camera, wait_for=None):
    home = tempfile.mkdtemp(prefix="tavrel-camshot-")
    prefs = os.path.join(home, "config", "app.quorvane.tavrel")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "defaults.json"), "w") as f:
        json.dump(stored, f)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               TAVREL_BIN=app)
    env.pop("TAVREL_CAMERA", None)
    env.pop("TAVREL_SCREENSHOT_WAIT_FOR", None)
    if camera:
        env["TAVREL_CAMERA"] = camera
    if wait_for:
        env["TAVREL_SCREENSHOT_WAIT_FOR"] = wait_for
    png = os.path.join(home, name + ".png")
    # One second after the camera streams: the face redraws at every tick.
    subprocess.run(["bash", script, png, "1"], env=env, check=True)
    ppm = subprocess.run(["convert", png, "ppm:-"], env=env, check=True, capture_output=True).stdout
    print("picture:", png)
    return parse_ppm(ppm)


def near(p, q, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(p, q))


def wait_for(what, condition, deadline):
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("gave up waiting for " + what)
        time.sleep(0.1)


def no_camera(app):
    """Opens the Audio sheet with the camera on and no camera there; returns the failures."""
    if glob.glob("/dev/video*"):
        print("no-camera check skipped: this machine has /dev/video* nodes")
        return []
    home = tempfile.mkdtemp(prefix="tavrel-nocam-")
    prefs = os.path.join(home, "config", "app.quorvane.tavrel")
    os.makedirs(prefs)
    defaults = os.path.join(prefs, "defaults.json")
    with open(defaults, "w") as f:
        json.dump({"tavrel.cameraPassthrough": True, "tavrel.cameraDeviceID": "usb-Gone_Cam-video-index0"}, f)
    # The display scripts/with-servers started for this check (main).
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"))
    env.pop("TAVREL_CAMERA", None)
    deadline = time.monotonic() + 120
    log_path = os.path.join(home, "app.log")
    processes = []
    try:
        with open(log_path, "w") as log:
            processes.append(subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT))
        read_log = lambda: open(log_path).read()
        wait_for("the window", lambda: '[UI] window "Tavrel" is on screen' in read_log(), deadline)
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
        window = next(line.split()[0] for line in tree.splitlines() if '"Tavrel"' in line)
        # The top bar's audio settings button, the fifth of 30-wide buttons 10 apart from the margin.
        subprocess.run(["xdotool", "mousemove", "--window", window, "191", "45", "click", "1"], env=env, check=True)

        def stored_id():
            try:
                return subprocess.run(["jq", "-r", '."tavrel.cameraDeviceID"', defaults], capture_output=True,
                                      text=True).stdout.strip("\n")
            except OSError:
                return None
        wait_for("the camera section to replace the stored camera", lambda: stored_id() != "usb-Gone_Cam-video-index0",
                 deadline)
        # Down to the camera section, last in the form, for whoever reads the picture.
        subprocess.run(["xdotool", "mousemove", "--window", window, "500", "400", "click", "--repeat", "20",
                        "--delay", "30", "5"], env=env, check=True)
        time.sleep(0.5)  # the picture is for people; nothing is checked in it
        png = os.path.join(home, "no-camera.png")
        subprocess.run(["import", "-window", window, png], env=env, check=True)
        print("picture:", png)
        value = subprocess.run(["jq", '."tavrel.cameraDeviceID"', defaults], capture_output=True, text=True).stdout
        print("jq .\"tavrel.cameraDeviceID\":", value.strip())
        failures = []
        if value.strip() != '""':
            failures.append("no camera: the stored camera id is " + value.strip() + ', not ""')
        if "[Camera] no session: no capture device" not in read_log():
            failures.append("no camera: the app did not say why the camera has no session")
        return failures
    finally:
        for p in reversed(processes):
            p.terminate()
            p.wait()


def main():
    app, script = sys.argv[1], sys.argv[2]
    private = os.environ.get("TAVREL_PRIVATE_DISPLAY")
    if not private or private != os.environ.get("DISPLAY"):
        # A display and a JACK server of its own (ctest starts it so; by hand it starts itself so).
        with_servers = os.path.join(os.path.dirname(os.path.abspath(script)), "with-servers")
        os.execvp(with_servers, [with_servers, "--display", "--jack", "--", sys.executable] + sys.argv)
    failures = []

    w, h, off = shoot(app, script, "camera-off", {}, "testpattern")
    # Off: what no panel covers is the ground colour, the window's left edge and foot among it.
    edge = [off(x, y) for y in range(h) for x in range(4)] + [off(x, y) for y in range(h - 40, h) for x in range(w)]
    stray = sum(not near(p, GROUND, 2) for p in edge)
    print(f"camera off: {stray} of {len(edge)} edge pixels off the ground colour")
    if stray:
        failures.append(f"camera off: {stray} pixels at the window's edges are not the ground colour")

    w, h, on = shoot(app, script, "camera-on", {"tavrel.cameraPassthrough": True}, "testpattern",
                     "[Camera] streaming from testpattern")
    # On: where the ground showed with the camera off, inside the fitted video, the bars show
    # through the dim.
    bare = [(x, y) for y in range(VIDEO_TOP + 2, VIDEO_BOTTOM - 2, 4) for x in range(0, w, 4)
            if near(off(x, y), GROUND, 2)]
    seen = [on(x, y) for x, y in bare]
    picture = [p for p in seen if not near(p, GROUND, 8)]
    colours = {tuple(c // 24 for c in p) for p in picture}
    print(f"camera on: {len(picture)} of {len(seen)} bare pixels show a picture, {len(colours)} colours")
    if len(bare) < 1000:
        failures.append(f"only {len(bare)} bare pixels to look at: the layout covers the window")
    if len(picture) < len(seen) * 3 // 4:
        failures.append("camera on: the ground colour shows where the camera should")
    if len(colours) < 3:
        failures.append(f"camera on: {len(colours)} colours, not the bars")
    # The dim lies over the bars: even the white bar stays below full white.
    if any(min(p) > 200 for p in seen):
        failures.append("camera on: an undimmed white pixel")
    # Above and below the fitted video the ground shows: the picture is not stretched or cropped
    # to cover the window.
    # (The top bar's buttons, whose camera button lights with the camera, are left out.)
    for name, rows, left in (("top", range(0, VIDEO_TOP - 2, 2), 220), ("foot", range(VIDEO_BOTTOM + 2, h, 2), 0)):
        band = [on(x, y) for y in rows for x in range(left, w, 4) if near(off(x, y), GROUND, 2)]
        spilled = sum(not near(p, GROUND, 2) for p in band)
        print(f"camera on: {spilled} of {len(band)} bare pixels at the window's {name} show a picture")
        if not band or spilled:
            failures.append(f"camera on: the picture spills past the fitted video at the window's {name}")

    failures += no_camera(app)

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
