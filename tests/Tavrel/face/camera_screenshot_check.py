#!/usr/bin/env python3
"""The camera behind the face's controls, in the app's own window under Xvfb.

With TAVREL_CAMERA=testpattern and the camera switched on, the synthetic camera's colour bars
show through the dim behind the controls; with the camera off the window's ground is the plain
background colour. Usage: camera_screenshot_check.py <tavrel binary> <scripts/screenshot>
"""
import json
import os
import subprocess
import sys
import tempfile

GROUND = (13, 17, 17)  # the palette's background, 0.05 / 0.065 / 0.065
ROW = 680  # inside the fitted video (1024 x 640 from y 64 for a 16:10 screen), below the panels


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


def main():
    app, script = sys.argv[1], sys.argv[2]
    failures = []

    w, h, at = shoot(app, script, "camera-on", {"tavrel.cameraPassthrough": True}, "testpattern",
                     "[Camera] streaming from testpattern")
    row = [at(x, ROW) for x in range(w)]
    off_ground = sum(not near(p, GROUND, 8) for p in row)
    colours = {tuple(c // 24 for c in p) for p in row if not near(p, GROUND, 8)}
    print(f"camera on: {off_ground} of {w} pixels off the ground colour, {len(colours)} colours")
    if off_ground < w // 2:
        failures.append("camera on: the row is mostly the ground colour, no picture behind the controls")
    if len(colours) < 3:
        failures.append(f"camera on: {len(colours)} colours in the row, not the bars")
    # The dim lies over the bars: even the white bar stays below full white.
    if any(min(p) > 200 for p in row):
        failures.append("camera on: an undimmed white pixel")

    w, h, at = shoot(app, script, "camera-off", {}, "testpattern")
    row = [at(x, ROW) for x in range(w)]
    off_ground = sum(not near(p, GROUND, 2) for p in row)
    print(f"camera off: {off_ground} of {w} pixels off the ground colour")
    if off_ground:
        failures.append(f"camera off: {off_ground} pixels of the row are not the ground colour")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
