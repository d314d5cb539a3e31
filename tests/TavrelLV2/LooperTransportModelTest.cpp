// The looper view without a window: what each press sends, what the state outputs light, and
// what the painter makes of it on a cairo image surface.
#include <gtest/gtest.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "TavrelLV2/LooperTransportDraw.h"
#include "TavrelLV2/LooperTransportModel.h"

namespace tavrel {
namespace {

constexpr float word(uint32_t sequence, LooperAction action) {
    // Packs the action into the low three bits: word(42, clear) is 42 * 8 + 5 = 341.
    return LooperCommand{.sequence = sequence, .action = action}.word();
}

// One model serves all rows, so the sequence climbs from 1 to 8 in table order, and inserting a
// row shifts every expected word after it. A record or monitor press asks for the opposite of the
// state last synced.
TEST(LooperTransportModel, PressSendsOneCommandWordWithTheNextSequence) {
    LooperTransportModel model;
    const LooperOutputs idle{};
    LooperOutputs recording = idle;
    recording.recording = 1.0f;
    LooperOutputs unmonitored = idle;
    // The default outputs count as monitoring, which is why the idle row expects monitor off (7)
    // and this one monitor on (6).
    unmonitored.monitoring = 0.0f;
    const struct {
        const char* name;
        LooperOutputs ports;
        TransportButton button;
        float word;
    } cases[] = {
        {"record while idle", idle, TransportButton::record, 8.0f},
        {"record while recording", recording, TransportButton::record, 2 * 8 + 1},
        {"backwards play", recording, TransportButton::playReverse, 3 * 8 + 3},
        {"stop", recording, TransportButton::stop, 4 * 8 + 4},
        {"forwards play", idle, TransportButton::playForward, 5 * 8 + 2},
        {"clear", idle, TransportButton::clear, 6 * 8 + 5},
        {"monitor while monitoring", idle, TransportButton::monitor, 7 * 8 + 7},
        {"monitor while not", unmonitored, TransportButton::monitor, 8 * 8 + 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must precede the press, since the model picks between the on and off actions from the
        // state it holds at that moment.
        model.sync(c.ports);
        EXPECT_EQ(model.press(c.button), (PortWrite{portUICommand, c.word}));
    }
}

// A reopened view learns the last word from the host, so its first press is not taken for the
// word the plug-in already acted on; the sequence wraps past 2^21 - 1 to 1, never to 0.
TEST(LooperTransportModel, SequenceContinuesFromTheHostsWordAndWraps) {
    const uint32_t last = LooperCommand::lastSequence;
    const struct {
        const char* name;
        float seen;
        float next;
    } cases[] = {
        {"nothing seen", NAN, word(1, LooperAction::clear)},
        {"the port's default", 0.0f, word(1, LooperAction::clear)},
        {"a word of an earlier view", word(41, LooperAction::recordOn), word(42, LooperAction::clear)},
        {"the last sequence", word(last, LooperAction::monitorOff), word(1, LooperAction::clear)},
        {"not a word", 12.5f, word(1, LooperAction::clear)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each row: the host's word sets the sequence only until the view has
        // sent a word of its own.
        LooperTransportModel model;
        model.portEvent(portUICommand, c.seen);
        EXPECT_EQ(model.press(TransportButton::clear).value, c.next);
    }
    LooperTransportModel model;
    // After this press the model has used sequence 1. Neither the echo of that word nor the
    // foreign word 90 moves it, so the next press carries 2.
    EXPECT_EQ(model.press(TransportButton::stop).value, word(1, LooperAction::stop));
    model.portEvent(portUICommand, word(1, LooperAction::stop));  // the host echoing the view's word late
    model.portEvent(portUICommand, word(90, LooperAction::stop));
    EXPECT_EQ(model.press(TransportButton::stop).value, word(2, LooperAction::stop)) << "the view owns its sequence";
    EXPECT_EQ(word(last, LooperAction::monitorOff), 16777215.0f) << "the largest word is exact in a float";
    // Splits back into 16777215 / 8 = 2097151 with remainder 7. It is a valid word, so decode()
    // has a result to dereference.
    EXPECT_EQ(LooperCommand::decode(16777215.0f)->sequence, last);
}

TEST(LooperTransportModel, SyncLightsButtonsAndSizesTheBar) {
    using B = TransportButton;
    // The 480-point width less 10 points of padding on each side gives 460, the base for the bar
    // widths below: half the loop is 230, a quarter 115. A position above 1 is held at the full
    // track, and 0 or NaN leaves a minimum of 2.
    const float track = transportLayout(480, 140).track.w;
    ASSERT_FLOAT_EQ(track, 460.0f);
    const struct {
        const char* name;
        LooperOutputs ports;  // recording, playing, reversed, monitoring, position
        // A direction button is lit only while playing, and only the one that matches the
        // direction, so stopping while reversed leaves both dark.
        bool record, reverse, forward, monitor;
        float bar;
    } cases[] = {
        {"no loop", {0, 1, 0, 1, 0}, false, false, true, true, 2.0f},
        {"recording at half the loop", {1, 1, 0, 1, 0.5f}, true, false, true, true, 230.0f},
        {"playing backwards", {0, 1, 1, 1, 0.25f}, false, true, false, true, 115.0f},
        {"stopped while reversed", {0, 0, 1, 0, 0.25f}, false, false, false, false, 115.0f},
        {"position out of range", {0, 1, 0, 1, 1.5f}, false, false, true, true, 460.0f},
        {"position not a number", {0, 1, 0, 1, NAN}, false, false, true, true, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LooperTransportModel model;
        // Delivers the values one port at a time, as a host would, and sync() then adopts them
        // together. The first element spells out std::pair to fix the list's type; the others
        // follow it.
        for (const auto& [port, value] : {std::pair{portRecording, c.ports.recording},
                                          {portPlaying, c.ports.playing},
                                          {portReversed, c.ports.reversed},
                                          {portMonitoring, c.ports.monitoring},
                                          {portPosition, c.ports.position}})
            model.portEvent(port, value);
        model.sync();
        EXPECT_EQ(model.face(B::record).lit, c.record);
        EXPECT_EQ(model.face(B::playReverse).lit, c.reverse);
        EXPECT_EQ(model.face(B::playForward).lit, c.forward);
        EXPECT_EQ(model.face(B::monitor).lit, c.monitor);
        EXPECT_FALSE(model.face(B::stop).lit);
        EXPECT_FALSE(model.face(B::clear).lit);
        EXPECT_FLOAT_EQ(LooperTransportModel::barWidth(track, model.progress()), c.bar);
    }
}

TEST(LooperTransportModel, ButtonsShareTheRowAndGapsHitNothing) {
    const TransportLayout layout = transportLayout(480, 140);
    for (int i = 0; i < kTransportButtonCount; ++i) {
        const LooperRect& r = layout.buttons[i];
        EXPECT_FLOAT_EQ(r.h, 44.0f);
        // The index is cast straight to the enum, so the layout must list the buttons in the order
        // of TransportButton.
        EXPECT_EQ(buttonAt(layout, r.x + r.w / 2, r.y + r.h / 2), static_cast<TransportButton>(i));
        if (i > 0) {
            EXPECT_FLOAT_EQ(r.x, layout.buttons[i - 1].x + layout.buttons[i - 1].w + 1.0f);
        }
    }
    // Six equal widths and five one-point gaps fill the 460 points between the paddings, so the
    // last button ends at 480 - 10.
    EXPECT_FLOAT_EQ(layout.buttons[5].x + layout.buttons[5].w, 470.0f);
    EXPECT_FLOAT_EQ(layout.track.y, layout.buttons[0].y + 44.0f + 8.0f);
    // The buttons, the gap and the bar are 44 + 8 + 6 = 58 points high. Half of that is 29, so the
    // row starts at 41 and its middle falls on 70.
    EXPECT_FLOAT_EQ(layout.buttons[0].y + (44.0f + 8.0f + 6.0f) / 2, 70.0f) << "the stack is centred";
    const LooperRect& first = layout.buttons[0];
    EXPECT_EQ(buttonAt(layout, first.x + first.w + 0.5f, first.y + 10), std::nullopt) << "the one-point gap";
    EXPECT_EQ(buttonAt(layout, 5, 70), std::nullopt) << "the padding";
    EXPECT_EQ(buttonAt(layout, 240, layout.track.y + 2), std::nullopt) << "the progress bar";
}

// The painter on an image surface: a lit button is filled with its tint, an idle one with the
// panel colour, and the bar is white up to the position.
TEST(LooperTransportModel, PaintsTintsAndTheBar) {
    // As large as the layout, so one layout point is one pixel and the rectangles can serve as
    // pixel coordinates.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 480, 140);
    cairo_t* cr = cairo_create(surface);
    LooperTransportModel model;
    // Recording backwards with the monitor off lights exactly two buttons, record and backwards
    // play; the other four must show the panel colour.
    model.sync({.recording = 1, .playing = 1, .reversed = 1, .monitoring = 0, .position = 0.5f});
    drawTransport(cr, model, 480, 140);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly, so that pending drawing has
    // reached the memory.
    cairo_surface_flush(surface);

    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    auto pixel = [&](float x, float y) {
        // The stride is in bytes and may exceed the width times 4, so rows are stepped by it.
        // Coordinates are cut down to whole pixels.
        const auto* p = data + static_cast<int>(y) * stride + 4 * static_cast<int>(x);
        return std::array<int, 3>{p[2], p[1], p[0]};  // RGB24 is stored B G R x
    };
    auto rgb = [](const Color& c) {
        return std::array<int, 3>{static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
                                  static_cast<int>(std::lround(c.b * 255))};
    };
    // Allows one step of difference per channel, because cairo may round a colour to 8 bits
    // differently from lround().
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 1) return false;
        return true;
    };
    const TransportLayout layout = transportLayout(480, 140);
    const struct {
        TransportButton button;
        Color fill;
    } buttons[] = {
        {TransportButton::record, TRPalette::red},  {TransportButton::playReverse, TRPalette::orange},
        {TransportButton::stop, TRPalette::panel},  {TransportButton::playForward, TRPalette::panel},
        {TransportButton::clear, TRPalette::panel}, {TransportButton::monitor, TRPalette::panel},
    };
    for (const auto& b : buttons) {
        const LooperRect& r = layout.buttons[static_cast<int>(b.button)];
        // Four points in from the corner, well away from the symbol in the middle, so the sample
        // is the fill.
        EXPECT_TRUE(near(pixel(r.x + 4, r.y + 4), rgb(b.fill))) << "button " << static_cast<int>(b.button);
    }
    const LooperRect& record = layout.buttons[0];
    EXPECT_TRUE(near(pixel(record.x + record.w / 2, record.y + record.h / 2), rgb(TRPalette::background)))
        << "a lit button's symbol is drawn in ink";
    const LooperRect& track = layout.track;
    // The track starts at 10 and half of 460 is 230, so the bar ends at 240: the sample at 110
    // lies on it and the one at 310 beyond it.
    EXPECT_TRUE(near(pixel(track.x + 100, track.y + 3), rgb(TRPalette::text)));
    EXPECT_TRUE(near(pixel(track.x + 300, track.y + 3), rgb(TRPalette::panel)));
    EXPECT_TRUE(near(pixel(2, 2), rgb(TRPalette::background)));
    cairo_surface_destroy(surface);
    // The labels' font came through fontconfig, whose caches live until asked to go.
    cairo_debug_reset_static_data();
    FcFini();
}

}  // namespace
}  // namespace tavrel
