/*
 * Wraps ImGui's single-line input in the kit's font, colours and outline, editing the caller's
 * string in place. When capitals are asked for, a character filter passes each typed character
 * through the capitalising function before it reaches the string, so text already there keeps its
 * case.
 */
#include "Tavrel/kit/TRTextField.h"

#include <cwctype>

#include <imgui_stdlib.h>

namespace tavrel {

unsigned int capitalised(unsigned int c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    // Latin-1's small letters sit 0x20 above their capitals; ß has no single capital, ÷ is no letter.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    // The 0x20 step would land on 0xDF, which is ß, so ÿ needs its own case.
    if (c == 0xFF) return 0x178;  // ÿ → Ÿ
    // Beyond Latin-1 the process locale knows the cases (none in the C locale).
    if (c > 0xFF) return static_cast<unsigned int>(std::towupper(static_cast<wint_t>(c)));
    return c;
}

namespace {
int capitaliseFilter(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter)
        data->EventChar = static_cast<ImWchar>(capitalised(data->EventChar));
    // Zero accepts the character as now stored in EventChar; a nonzero result would discard it.
    return 0;
}

ImVec4 vec(Color c) { return ImVec4(c.r, c.g, c.b, c.a); }
}  // namespace

bool TRTextField::place(const char* id) const {
    // This return comes before the first push, so the ImGui stacks stay balanced.
    if (!text) return false;
    ImGui::PushID(id);
    ImFont* face = font.face ? font.face : ImGui::GetFont();
    ImGui::PushFont(face);
    ImGui::SetWindowFontScale(1.0f);
    // The scale was reset just above because GetFontSize includes it: 17 points on a base of 34
    // gives 0.5.
    ImGui::SetWindowFontScale(font.size / ImGui::GetFontSize());
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, vec(TRPalette::panel));
    ImGui::PushStyleColor(ImGuiCol_Border, vec(TRPalette::grey.opacity(0.3f)));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(color));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, vec(color.opacity(0.4f)));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    const ImGuiInputTextFlags flags = allCapitals ? ImGuiInputTextFlags_CallbackCharFilter : 0;
    const bool changed =
        ImGui::InputTextWithHint("##field", placeholder.c_str(), text, flags, allCapitals ? capitaliseFilter : nullptr);
    // The counts must equal the pushes above: four colours and three style variables.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(3);
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::PopID();
    return changed;
}

}  // namespace tavrel
