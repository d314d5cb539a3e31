/*
 * Paints the looper's whole transport view with cairo, from a model it only reads and a size that
 * sets the layout. One call goes back to front: background, buttons, then the position track with
 * its bar. Nothing is kept between calls, but the context's source colour and font stay changed
 * afterwards.
 */
#include "TavrelLV2/LooperTransportDraw.h"

namespace tavrel {

namespace {

void setColor(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void fillRect(cairo_t* cr, const LooperRect& r, const Color& c) {
    setColor(cr, c);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

// A play triangle about (cx, cy), pointing right, or left when mirrored.
void drawPlaySymbol(cairo_t* cr, double cx, double cy, bool mirrored) {
    // A negative reach swaps base and tip: with cx 50, the mirrored tip lies at 44 and the base at
    // 56.
    const double half = 7.0, reach = mirrored ? -6.0 : 6.0;
    cairo_move_to(cr, cx - reach, cy - half);
    cairo_line_to(cr, cx + reach, cy);
    cairo_line_to(cr, cx - reach, cy + half);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Centres the inked box, not the advance: with width 20 and x_bearing 1 the pen starts at cx - 11,
// so the ink spans cx - 10 to cx + 10.
void drawLabel(cairo_t* cr, double cx, double cy, const char* text) {
    cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 12.0);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, cx - e.width / 2.0 - e.x_bearing, cy - e.height / 2.0 - e.y_bearing);
    cairo_show_text(cr, text);
}

void drawButton(cairo_t* cr, const LooperTransportModel& model, TransportButton button, const LooperRect& r) {
    const ButtonFace face = model.face(button);
    fillRect(cr, r, face.lit ? face.tint : TRPalette::panel);
    // Must follow the panel fill, which sets its own colour; the symbols below draw with whatever
    // source is current.
    setColor(cr, face.lit ? TRPalette::background : TRPalette::white95);
    const double cx = r.x + r.w / 2.0, cy = r.y + r.h / 2.0;
    switch (button) {
        case TransportButton::record:
            cairo_arc(cr, cx, cy, 7.0, 0.0, 6.283185307179586);
            cairo_fill(cr);
            break;
        case TransportButton::playReverse: drawPlaySymbol(cr, cx, cy, true); break;
        case TransportButton::stop:
            cairo_rectangle(cr, cx - 6.0, cy - 6.0, 12.0, 12.0);
            cairo_fill(cr);
            break;
        case TransportButton::playForward: drawPlaySymbol(cr, cx, cy, false); break;
        case TransportButton::clear: drawLabel(cr, cx, cy, "CLR"); break;
        case TransportButton::monitor: drawLabel(cr, cx, cy, "MON"); break;
    }
}

}  // namespace

void drawTransport(cairo_t* cr, const LooperTransportModel& model, float width, float height) {
    const TransportLayout layout = transportLayout(width, height);
    fillRect(cr, {0, 0, width, height}, TRPalette::background);
    // The index serves as both enum value and layout slot, so the two orders must agree.
    for (int i = 0; i < kTransportButtonCount; ++i)
        drawButton(cr, model, static_cast<TransportButton>(i), layout.buttons[i]);
    fillRect(cr, layout.track, TRPalette::panel);
    LooperRect bar = layout.track;
    bar.w = LooperTransportModel::barWidth(layout.track.w, model.progress());
    fillRect(cr, bar, TRPalette::text);
}

}  // namespace tavrel
